#include "common/SendCancel.h"
#include "service/CurlTransport.h"
#include "service/ServiceContract.h"
#include "service/ServiceErrors.h"
#include "service/ServiceProxy.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScopedEnv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using glb::service::CurlTransport;
using glb::service::ESOAPHTTPException;
using glb::test::LoopbackHttpServer;
using glb::test::ScopedEnv;
using glb::test::UnusedPort;
using Reply = LoopbackHttpServer::Reply;
using Request = LoopbackHttpServer::Request;

namespace {

const std::string kFault = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                           R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">)"
                           R"(<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>)"
                           R"(<faultstring>Falha</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>)"
                           "\n";

/// The environment of one test: no proxy unless the test sets one, restored afterwards.
class CurlTransportTest : public testing::Test
{
protected:
    const ScopedEnv m_httpProxy{"http_proxy", std::nullopt};
    const ScopedEnv m_noProxy{"no_proxy", "*"};

    static void prepare(CurlTransport& transport, const std::string& url)
    {
        transport.setUrl(url);
        transport.setSoapAction("UploadBackup");
    }
};

std::string bodyOfSize(std::size_t size)
{
    std::string body;
    body.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        body += static_cast<char>('a' + i % 26);
    }
    return body;
}

/// Runs `action` and returns the ESOAPHTTPException it must raise.
ESOAPHTTPException httpError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ESOAPHTTPException& e) {
        return e;
    }
    ADD_FAILURE() << "no ESOAPHTTPException raised";
    return {"", -1};
}

TEST_F(CurlTransportTest, SendsExactlyTheSoapRequestWithOneDeclaredLength)
{
    LoopbackHttpServer server([](const Request&) { return LoopbackHttpServer::xmlReply("<ok/>"); });
    const std::string url = server.url("/web/backup_antigo.php");

    // 32768 bytes go in one piece, 32769 in pieces under one length: the wire is the same.
    // Over 1 MiB libcurl would ask for "100-continue", which the service never answers.
    for (const std::size_t size : {std::size_t{32768}, std::size_t{32769}, std::size_t{2} << 20}) {
        SCOPED_TRACE(size);
        CurlTransport transport;
        transport.setUrl(url);
        transport.setSoapAction("UploadBackup");
        const std::string body = bodyOfSize(size);
        std::string response;
        transport.execute(body, response);
        EXPECT_EQ(response, "<ok/>");

        const Request request = server.requests().back();
        EXPECT_EQ(request.raw, "POST /web/backup_antigo.php HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" +
                                   std::to_string(server.port()) +
                                   "\r\n"
                                   "User-Agent: Glebarium SOAP 1.3\r\n"
                                   "SOAPAction: \"UploadBackup\"\r\n"
                                   "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                   "Content-Length: " +
                                   std::to_string(size) +
                                   "\r\n"
                                   "\r\n" +
                                   body);
    }
}

TEST_F(CurlTransportTest, KeepsTheConnectionUntilUrlIsSetOrAnExchangeFails)
{
    std::atomic<int> status = 200;
    LoopbackHttpServer server([&](const Request&) {
        return status == 200 ? LoopbackHttpServer::xmlReply("<ok/>")
                             : LoopbackHttpServer::reply("404 Not Found", {"Content-Type: text/html"}, "nada");
    });
    CurlTransport transport;
    prepare(transport, server.url("/a"));
    std::string response;
    EXPECT_FALSE(transport.connected());
    transport.execute("1", response);
    transport.execute("2", response);
    EXPECT_TRUE(transport.connected());
    transport.setUrl(server.url("/a"));
    EXPECT_FALSE(transport.connected());
    transport.execute("3", response);
    status = 404;
    EXPECT_THROW(transport.execute("4", response), ESOAPHTTPException);
    EXPECT_FALSE(transport.connected());
    status = 200;
    transport.execute("5", response);

    std::vector<int> connections;
    for (const Request& request : server.requests()) {
        connections.push_back(request.connection);
    }
    EXPECT_EQ(connections, (std::vector<int>{1, 1, 2, 2, 3}));
}

struct JudgeCase
{
    const char* name;
    Reply reply;
    std::string message; ///< empty: the exchange succeeds and yields the reply's body
    int statusCode = 0;
    std::size_t maxResponseBytes = 0; ///< 0: the transport's own limit
};

void PrintTo(const JudgeCase& c, std::ostream* os)
{
    *os << c.name;
}

class JudgingTheResponse : public CurlTransportTest, public testing::WithParamInterface<JudgeCase>
{
};

const std::string kUrlMark = "{URL}";

TEST_P(JudgingTheResponse, RaisesOrPassesTheBodyOn)
{
    const JudgeCase& c = GetParam();
    LoopbackHttpServer server([&](const Request&) { return c.reply; });
    const std::string url = server.url("/web/backup_antigo.php");
    CurlTransport transport;
    prepare(transport, url);
    if (c.maxResponseBytes != 0) {
        CurlTransport::Limits limits;
        limits.maxResponseBytes = c.maxResponseBytes;
        transport.setLimits(limits);
    }
    std::string response;
    if (c.message.empty()) {
        transport.execute("<x/>", response);
        EXPECT_EQ(response, c.reply.raw.substr(c.reply.raw.find("\r\n\r\n") + 4));
        return;
    }
    std::string expected = c.message;
    if (const std::size_t mark = expected.find(kUrlMark); mark != std::string::npos) {
        expected.replace(mark, kUrlMark.size(), url);
    }
    const ESOAPHTTPException e = httpError([&] { transport.execute("<x/>", response); });
    EXPECT_EQ(e.message(), expected);
    EXPECT_EQ(e.statusCode(), c.statusCode);
    EXPECT_FALSE(transport.connected());
}

// clang-format off
const JudgeCase kJudgeCases[] = {
    {"status 404", LoopbackHttpServer::reply("404 Not Found", {"Content-Type: text/html"}, "<html/>"),
     "Not Found (404) - '{URL}'", 404},
    {"status 302 without a target", LoopbackHttpServer::reply("302 Found", {"Content-Type: text/html"}, ""),
     "Found (302) - '{URL}'", 302},
    // The status is judged as soon as the headers are in, whatever the body then does.
    {"status 404 with its body cut short",
     Reply{"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 200\r\n\r\n<html>", false, true},
     "Not Found (404) - '{URL}'", 404},
    {"status 404 whose body stalls",
     Reply{"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 200\r\n\r\n<html>", true},
     "Not Found (404) - '{URL}'", 404},
    {"status 404 with a body over the limit",
     LoopbackHttpServer::reply("404 Not Found", {"Content-Type: text/html"}, std::string(5000, 'x')),
     "Not Found (404) - '{URL}'", 404, 4096},
    {"status 500 passes the fault on",
     LoopbackHttpServer::reply("500 Internal Service Error", {"Content-Type: text/xml; charset=utf-8"}, kFault), ""},
    {"status 200 text/html", LoopbackHttpServer::reply("200 OK", {"Content-Type: text/html"}, "<html/>"),
     "Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\"", 0},
    {"status 200 Text/Plain", LoopbackHttpServer::reply("200 OK", {"Content-Type: Text/Plain"}, "x"),
     "Received content of invalid Content-Type setting: Text/Plain - SOAP expects \"text/xml\"", 0},
    {"text/html with a charset passes",
     LoopbackHttpServer::reply("200 OK", {"Content-Type: text/html; charset=UTF-8"}, ""), ""},
    {"no Content-Type", LoopbackHttpServer::reply("200 OK", {}, "<x/>"),
     "The requested header was not found - URL:{URL} - SOAPAction:UploadBackup", 12150},
    {"Content-Type of 511 characters passes",
     LoopbackHttpServer::reply("200 OK", {"Content-Type: text/xml; a=" + std::string(511 - 12, 'v')}, "<x/>"), ""},
    {"Content-Type of 512 characters",
     LoopbackHttpServer::reply("200 OK", {"Content-Type: text/xml; a=" + std::string(512 - 12, 'v')}, "<x/>"),
     "The data area passed to a system call is too small - URL:{URL} - SOAPAction:UploadBackup", 122},
};
// clang-format on

std::string caseName(const testing::TestParamInfo<JudgeCase>& param)
{
    std::string name;
    for (const char* p = param.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, JudgingTheResponse, testing::ValuesIn(kJudgeCases), caseName);

TEST_F(CurlTransportTest, UserInformationInTheUrlNeverReachesTheWire)
{
    LoopbackHttpServer server([](const Request&) { return LoopbackHttpServer::xmlReply("<ok/>"); });
    const std::string url = "http://fulano:segredo@127.0.0.1:" + std::to_string(server.port()) + "/web/b.php";
    CurlTransport transport;
    prepare(transport, url);
    std::string response;
    transport.execute("<x/>", response);
    const Request request = server.requests().at(0);
    EXPECT_EQ(request.target, "/web/b.php");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.raw.find("segredo"), std::string::npos);
    EXPECT_EQ(request.raw.find("ZnVsYW5v"), std::string::npos); // "fulano" in Base64
}

/// A body that comes out in small pieces at a fixed pace, as from a slow disk.
class PacedBody : public glb::service::RequestBody
{
public:
    PacedBody(std::size_t size, std::size_t piece, std::chrono::milliseconds pause)
        : m_bytes(bodyOfSize(size))
        , m_piece(piece)
        , m_pause(pause)
    {
    }
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t read(char* buffer, std::size_t capacity) override
    {
        const std::size_t count = std::min({capacity, m_piece, m_bytes.size() - m_offset});
        if (count > 0) {
            std::this_thread::sleep_for(m_pause); // the source's pace
        }
        std::memcpy(buffer, m_bytes.data() + m_offset, count);
        m_offset += count;
        return count;
    }
    void rewind() override { m_offset = 0; }

private:
    std::string m_bytes;
    std::size_t m_piece;
    std::chrono::milliseconds m_pause;
    std::size_t m_offset = 0;
};

TEST_F(CurlTransportTest, AReplyThatTricklesInEndsWhenItsTimeIsUpButASlowUploadIsNeverCut)
{
    // Five bytes a second keep the inactivity limit quiet; the reply's own limit ends it.
    LoopbackHttpServer trickling([](const Request&) {
        Reply reply{"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 1000\r\n\r\n"};
        reply.trickle = std::string(1000, 'x');
        reply.trickleIntervalMs = 200;
        return reply;
    });
    CurlTransport transport;
    const std::string url = trickling.url("/slow");
    prepare(transport, url);
    CurlTransport::Limits limits;
    limits.replySeconds = 1;
    transport.setLimits(limits);
    std::string response;
    const ESOAPHTTPException e = httpError([&] { transport.execute("<x/>", response); });
    EXPECT_EQ(e.message(), "The reply did not arrive within 1 seconds after the request was sent - URL:" + url +
                               " - SOAPAction:UploadBackup");
    EXPECT_EQ(e.statusCode(), 28); // CURLE_OPERATION_TIMEDOUT
    EXPECT_FALSE(transport.connected());

    // A request that takes longer to send than the reply may take is not cut.
    LoopbackHttpServer prompt([](const Request&) { return LoopbackHttpServer::xmlReply("<ok/>"); });
    CurlTransport sending;
    prepare(sending, prompt.url("/a"));
    sending.setLimits(limits);
    PacedBody body(100000, 8192, std::chrono::milliseconds(150)); // about two seconds
    response.clear();
    sending.execute(body, response);
    EXPECT_EQ(response, "<ok/>");
    EXPECT_EQ(prompt.requests().at(0).body, bodyOfSize(100000));
}

TEST_F(CurlTransportTest, FollowsA307WithTheSameBodyAndJudgesTheLastResponse)
{
    LoopbackHttpServer server([&](const Request& request) {
        if (request.target == "/old") {
            return LoopbackHttpServer::reply("307 Temporary Redirect", {"Location: /new"}, "moved");
        }
        return LoopbackHttpServer::xmlReply("<final/>");
    });
    for (const std::size_t size : {std::size_t{100}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        CurlTransport transport;
        prepare(transport, server.url("/old"));
        const std::string body = bodyOfSize(size);
        std::string response;
        transport.execute(body, response);
        EXPECT_EQ(response, "<final/>");
        const std::vector<Request> requests = server.requests();
        ASSERT_GE(requests.size(), 2U);
        const Request& redirected = requests.back();
        EXPECT_EQ(redirected.method, "POST");
        EXPECT_EQ(redirected.target, "/new");
        EXPECT_EQ(redirected.body, body);
    }
}

TEST_F(CurlTransportTest, LibraryFailuresNameUrlAndActionWithTheLibraryCode)
{
    UnusedPort unused;
    ASSERT_NE(unused.port(), 0);
    // A label over 63 characters fails in the local resolver before any query is sent.
    const std::string unknownHost = std::string(70, 'x') + ".nonexistent.invalid";
    const struct
    {
        std::string url;
        int code;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(unused.port()) + "/web/backup_antigo.php", 7}, // CURLE_COULDNT_CONNECT
        {"http://" + unknownHost + "/web/backup_antigo.php", 6}, // CURLE_COULDNT_RESOLVE_HOST
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CurlTransport transport;
        prepare(transport, c.url);
        // Nothing went out: tried three times, the last attempt's error reaches the caller.
        CurlTransport::Limits limits;
        limits.retryDelays = {std::chrono::milliseconds(1), std::chrono::milliseconds(2)};
        transport.setLimits(limits);
        std::vector<std::pair<int, int>> retries;
        glb::service::SendHooks hooks;
        hooks.onRetry = [&retries](int attempt, int attempts, auto) { retries.emplace_back(attempt, attempts); };
        transport.setSendHooks(hooks);
        std::string response;
        const ESOAPHTTPException e = httpError([&] { transport.execute("<x/>", response); });
        EXPECT_EQ(retries, (std::vector<std::pair<int, int>>{{2, 3}, {3, 3}}));
        EXPECT_EQ(e.statusCode(), c.code);
        const std::string tail = " - URL:" + c.url + " - SOAPAction:UploadBackup";
        ASSERT_GT(e.message().size(), tail.size());
        EXPECT_EQ(e.message().substr(e.message().size() - tail.size()), tail);
        EXPECT_EQ(e.message().find_first_of("\r\n"), std::string::npos);
        EXPECT_FALSE(transport.connected());
    }
}

TEST_F(CurlTransportTest, AnExchangeThatBreaksAfterTheWholeRequestWentOutIsNeverRepeated)
{
    // The service took the whole request and may have acted on it; the answer never came.
    LoopbackHttpServer server([](const Request&) {
        Reply broken;
        broken.close = true;
        return broken;
    });
    CurlTransport transport;
    prepare(transport, server.url("/web/backup_antigo.php"));
    CurlTransport::Limits limits;
    limits.retryDelays = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    transport.setLimits(limits);
    int retries = 0;
    glb::service::SendHooks hooks;
    hooks.onRetry = [&retries](int, int, auto) { ++retries; };
    transport.setSendHooks(hooks);
    for (const std::size_t size : {std::size_t{100}, std::size_t{300000}}) { // in one piece, in pieces
        SCOPED_TRACE(size);
        const std::size_t before = server.requests().size();
        std::string response;
        const ESOAPHTTPException e = httpError([&] { transport.execute(bodyOfSize(size), response); });
        EXPECT_EQ(e.statusCode(), 52) << e.message(); // CURLE_GOT_NOTHING
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    EXPECT_EQ(retries, 0);
}

TEST_F(CurlTransportTest, ACancelEndsARetrysWaitAtOnceAndSaysNothingWasSent)
{
    UnusedPort unused;
    CurlTransport transport;
    prepare(transport, "http://127.0.0.1:" + std::to_string(unused.port()) + "/web/backup_antigo.php");
    glb::SendCancel cancel;
    glb::service::SendHooks hooks;
    hooks.cancel = &cancel;
    hooks.onRetry = [&cancel](int, int, auto) { cancel.cancel(); }; // the user's "Sim" during the wait
    transport.setSendHooks(hooks);                                  // with the usual waits of 30 s and 120 s
    std::string response;
    const auto started = std::chrono::steady_clock::now();
    try {
        transport.execute("<x/>", response);
        ADD_FAILURE() << "no error";
    } catch (const glb::ESendCancelled& e) {
        EXPECT_FALSE(e.requestSent());
        EXPECT_EQ(e.message(), "Envio cancelado. O backup não foi enviado.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the wait was not cut short";
}

TEST_F(CurlTransportTest, UsesTheSystemProxySettings)
{
    LoopbackHttpServer proxy([](const Request&) { return LoopbackHttpServer::xmlReply("<via-proxy/>"); });
    std::string response;
    {
        const ScopedEnv viaProxy("http_proxy", proxy.url(""));
        const ScopedEnv noBypass("no_proxy", std::nullopt);
        CurlTransport transport;
        prepare(transport, "http://www.glebarium.com.br/web/backup_antigo.php");
        transport.execute("<x/>", response);
    }

    EXPECT_EQ(response, "<via-proxy/>");
    const Request request = proxy.requests().at(0);
    EXPECT_EQ(request.target, "http://www.glebarium.com.br/web/backup_antigo.php");
    EXPECT_EQ(request.header("Host"), "www.glebarium.com.br");
}

TEST_F(CurlTransportTest, AServerThatStopsAnsweringEndsTheCall)
{
    const Reply silent{"", true};
    const Reply halfway{"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100\r\n\r\n<partial", true};
    for (const Reply& reply : {silent, halfway}) {
        LoopbackHttpServer server([&](const Request&) { return reply; });
        CurlTransport transport;
        prepare(transport, server.url("/slow"));
        CurlTransport::Limits limits;
        // libcurl averages the speed over a few seconds; a high floor makes the one
        // second of silence count at once.
        limits.lowSpeedBytesPerSecond = 100000;
        limits.lowSpeedSeconds = 1;
        transport.setLimits(limits);
        std::string response;
        const ESOAPHTTPException e = httpError([&] { transport.execute("<x/>", response); });
        EXPECT_EQ(e.statusCode(), 28); // CURLE_OPERATION_TIMEDOUT
        EXPECT_FALSE(transport.connected());
    }
}

TEST_F(CurlTransportTest, AResponseOverTheLimitEndsTheCall)
{
    // The default limit: 64 KiB, room for any sentence or fault the service sends.
    constexpr std::size_t kLimit = 64 * 1024;
    for (const std::size_t size : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(size);
        LoopbackHttpServer server([&](const Request&) { return LoopbackHttpServer::xmlReply(std::string(size, 'x')); });
        const std::string url = server.url("/big");
        CurlTransport transport;
        prepare(transport, url);
        std::string response;
        if (size <= kLimit) {
            transport.execute("<x/>", response);
            EXPECT_EQ(response.size(), size);
            continue;
        }
        const ESOAPHTTPException e = httpError([&] { transport.execute("<x/>", response); });
        EXPECT_EQ(e.message(),
                  "The response is larger than the limit of 65536 bytes - URL:" + url + " - SOAPAction:UploadBackup");
        EXPECT_EQ(e.statusCode(), 23); // CURLE_WRITE_ERROR
        EXPECT_LE(response.size(), kLimit);
    }
}

// --- A reply counts only once the whole request went out -----------------------------------

const std::string kNotReceivedWhole = "O serviço respondeu antes de receber o backup inteiro; o backup não foi enviado";

/// Larger than everything the loopback connection holds unread (the client's send buffer and
/// the server's receive buffer), so a server that never reads it holds the sending.
constexpr std::size_t kLargeBody = std::size_t{16} << 20;

/// How one exchange ended, and how long it took.
struct Outcome
{
    bool raised = false;
    std::string message;  ///< of the error raised
    std::string response; ///< when none was
    std::chrono::steady_clock::duration took{};
};

Outcome exchangeOutcome(CurlTransport& transport, glb::service::RequestBody& body)
{
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    try {
        transport.execute(body, outcome.response);
    } catch (const glb::Error& e) {
        outcome.raised = true;
        outcome.message = e.message();
    }
    outcome.took = std::chrono::steady_clock::now() - start;
    return outcome;
}

/// A reply sent as soon as the request's head is in, the body never read.
Reply earlyReply(std::string_view status, const std::vector<std::string>& headers, std::string_view body,
                 bool close = false)
{
    Reply reply = LoopbackHttpServer::reply(status, headers, body);
    reply.close = close;
    return reply;
}

/// Limits that end a stuck exchange within seconds instead of minutes, so that a test of
/// the old behaviour fails quickly instead of hanging.
CurlTransport::Limits quickLimits()
{
    CurlTransport::Limits limits;
    limits.lowSpeedSeconds = 5;
    limits.replySeconds = 5;
    return limits;
}

/// A body whose bytes are handed over up to `gate`; the next read waits until `open` says
/// so (at most ten seconds) and a tenth of a second more, as a slow source would. Only the
/// first pass waits; a rewound body goes straight through.
class GatedBody : public glb::service::RequestBody
{
public:
    GatedBody(const std::string& bytes, std::size_t gate, std::function<bool()> open)
        : m_bytes(bytes)
        , m_gate(gate)
        , m_open(std::move(open))
    {
    }
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t read(char* buffer, std::size_t capacity) override
    {
        if (m_offset >= m_gate && m_offset < m_bytes.size() && !m_passed) {
            waiting = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_open() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m_passed = true;
        }
        const std::size_t count = std::min(capacity, m_bytes.size() - m_offset);
        std::memcpy(buffer, m_bytes.data() + m_offset, count);
        m_offset += count;
        return count;
    }
    void rewind() override { m_offset = 0; }

    std::atomic<bool> waiting = false; ///< the read has reached the gate

private:
    const std::string& m_bytes;
    std::size_t m_gate;
    std::function<bool()> m_open;
    std::size_t m_offset = 0;
    bool m_passed = false;
};

/// Waits up to ten seconds for `condition`.
bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(CurlTransportTest, ACancelEndsAnExchangeWhoseLinkStalledAndSaysWhatWentOut)
{
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "awaiting the reply" : "the link stalled in the body");
        // The server takes the head, then reads nothing more; or reads it all and says nothing.
        std::atomic<bool> reached{false};
        LoopbackHttpServer server(
            [&](const Request&) {
                reached = true;
                Reply silent;
                silent.stall = true;
                return silent;
            },
            [&](const Request&) -> std::optional<Reply> {
                if (whole) {
                    return std::nullopt;
                }
                reached = true;
                return Reply{};
            });
        CurlTransport transport;
        prepare(transport, server.url("/web/backup_antigo.php"));
        glb::SendCancel cancel;
        glb::service::SendHooks hooks;
        hooks.cancel = &cancel;
        transport.setSendHooks(hooks);
        // Many times what the system's buffers take in, unless the server reads it all.
        const std::string body = bodyOfSize(whole ? 100000 : std::size_t{32} << 20);
        std::thread user([&] {
            EXPECT_TRUE(waitFor([&] { return reached.load(); }));
            cancel.cancel();
        });
        std::string response;
        try {
            transport.execute(body, response);
            ADD_FAILURE() << "no error";
        } catch (const glb::ESendCancelled& e) {
            EXPECT_EQ(e.requestSent(), whole);
        }
        user.join();
    }
}

TEST_F(CurlTransportTest, AReplyBeforeTheWholeRequestWentOutIsNeverTheReply)
{
    const struct
    {
        const char* name;
        Reply reply;
    } cases[] = {
        // libcurl stops sending once it has read a whole response that closes the connection.
        {"200 that closes the connection, held unread",
         earlyReply("200 OK", {"Content-Type: text/xml; charset=utf-8", "Connection: close"}, "<ok/>")},
        {"200 and the connection closed at once",
         earlyReply("200 OK", {"Content-Type: text/xml; charset=utf-8"}, "<ok/>", true)},
        {"200 over a connection kept, held unread",
         earlyReply("200 OK", {"Content-Type: text/xml; charset=utf-8"}, "<ok/>")},
        {"204 without a body", earlyReply("204 No Content", {"Connection: close"}, "")},
    };
    const std::string bytes = bodyOfSize(kLargeBody);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([](const Request&) { return LoopbackHttpServer::xmlReply("<late/>"); },
                                  [&](const Request&) { return std::optional<Reply>(c.reply); });
        CurlTransport transport;
        prepare(transport, server.url("/web/backup_antigo.php"));
        transport.setLimits(quickLimits());
        glb::service::MemoryBody body(bytes);
        const Outcome outcome = exchangeOutcome(transport, body);
        EXPECT_TRUE(outcome.raised) << "taken as the reply: " << outcome.response;
        EXPECT_EQ(outcome.message, kNotReceivedWhole);
        EXPECT_LT(outcome.took, std::chrono::seconds(10));
        EXPECT_FALSE(transport.connected());
        const std::vector<Request> requests = server.requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_TRUE(requests[0].answeredEarly);
        EXPECT_LT(requests[0].body.size(), bytes.size());
    }
}

TEST_F(CurlTransportTest, ARedirectRepeatsThePostWithItsWholeBodyAndASeeOtherEndsTheCall)
{
    for (const std::string status : {"301 Moved Permanently", "302 Found", "303 See Other"}) {
        const bool seeOther = status.starts_with("303");
        // Mid-body: the redirect comes as soon as the head is in; after the body: once it was read.
        for (const bool midBody : {true, false}) {
            for (const std::size_t size : {std::size_t{100}, std::size_t{70000}, kLargeBody}) {
                if (midBody != (size == kLargeBody)) {
                    continue; // only a large body is still being sent when the head is answered
                }
                SCOPED_TRACE(status + (midBody ? ", mid-body, " : ", after the body, ") + std::to_string(size));
                Reply redirect = earlyReply(status, {"Location: /new", "Content-Type: text/html"}, "moved");
                // Mid-body, the rest of the request is read and dropped once the redirect is
                // sent, until the client closes the connection (a lingering close): a client
                // that closes with bytes unsent would not show it to a server that stops reading.
                redirect.stall = midBody;
                LoopbackHttpServer server(
                    [&](const Request& request) {
                        return request.target == "/old" ? redirect : LoopbackHttpServer::xmlReply("<final/>");
                    },
                    [&](const Request& request) {
                        return midBody && request.target == "/old" ? std::optional<Reply>(redirect) : std::nullopt;
                    });
                CurlTransport transport;
                prepare(transport, server.url("/old"));
                transport.setLimits(quickLimits());
                const std::string bytes = bodyOfSize(size);
                // Mid-body, the source waits past 256 KiB until the redirect has come.
                GatedBody body(bytes, midBody ? std::size_t{256} << 10 : bytes.size(),
                               [&] { return !server.requests().empty(); });
                const Outcome outcome = exchangeOutcome(transport, body);
                const std::vector<Request> requests = server.requests();
                for (const Request& request : requests) {
                    EXPECT_EQ(request.method, "POST") << request.target;
                }
                if (seeOther) {
                    EXPECT_EQ(outcome.message, "See Other (303) - '" + server.url("/old") + "'");
                    EXPECT_EQ(requests.size(), 1U);
                    continue;
                }
                EXPECT_FALSE(outcome.raised) << outcome.message;
                EXPECT_EQ(outcome.response, "<final/>");
                ASSERT_EQ(requests.size(), 2U);
                EXPECT_EQ(requests[1].target, "/new");
                EXPECT_EQ(requests[1].body.size(), bytes.size());
                EXPECT_TRUE(requests[1].body == bytes);
            }
        }
    }
}

TEST_F(CurlTransportTest, AnEarlyReplyThatTricklesEndsTheExchangeAtOnce)
{
    // Ten bytes a second keep the inactivity limit quiet for the half minute the reply takes.
    const auto trickling = [](std::string_view status) {
        Reply reply{"HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/xml\r\nContent-Length: 300\r\n\r\n"};
        reply.trickle = std::string(300, 'x');
        reply.trickleIntervalMs = 100;
        return reply;
    };
    const std::string bytes = bodyOfSize(kLargeBody);
    for (const std::string status : {"200 OK", "500 Internal Server Error"}) {
        SCOPED_TRACE(status);
        const Reply reply = trickling(status);
        LoopbackHttpServer server([](const Request&) { return LoopbackHttpServer::xmlReply("<late/>"); },
                                  [&](const Request&) { return std::optional<Reply>(reply); });
        CurlTransport transport;
        prepare(transport, server.url("/slow"));
        CurlTransport::Limits limits = quickLimits();
        limits.replySeconds = 1; // from the reply's first byte, here long before the request is sent
        transport.setLimits(limits);
        glb::service::MemoryBody body(bytes);
        const Outcome outcome = exchangeOutcome(transport, body);
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.message, kNotReceivedWhole);
        EXPECT_LT(outcome.took, std::chrono::seconds(10));
        EXPECT_FALSE(transport.connected());
    }
}

TEST_F(CurlTransportTest, AnEarlyFaultIsPassedOnWithTheErrorThatTheBackupWasNotReceived)
{
    const std::string bytes = bodyOfSize(kLargeBody);
    const std::vector<std::string> xml = {"Content-Type: text/xml; charset=utf-8"};
    const std::vector<std::string> xmlClosing = {"Content-Type: text/xml; charset=utf-8", "Connection: close"};
    const struct
    {
        const char* name;
        Reply reply;
        /// The fault is sent and the connection closed while the client waits for its body's
        /// next bytes, which it then fails to send ("Broken pipe").
        bool sendFails = false;
    } cases[] = {
        {"held unread", earlyReply("500 Internal Server Error", xml, kFault)},
        {"closing the connection, held unread", earlyReply("500 Internal Server Error", xmlClosing, kFault)},
        {"then the connection closed, the send failing", earlyReply("500 Internal Server Error", xml, kFault, true),
         true},
        {"closing the connection, then closed, the send failing",
         earlyReply("500 Internal Server Error", xmlClosing, kFault, true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<GatedBody*> gated = nullptr;
        LoopbackHttpServer server([](const Request&) { return LoopbackHttpServer::xmlReply("<late/>"); },
                                  [&](const Request&) {
                                      if (c.sendFails) {
                                          // Answer only once the client waits at the gate.
                                          waitFor([&] { return gated.load()->waiting.load(); });
                                      }
                                      return std::optional<Reply>(c.reply);
                                  });
        CurlTransport transport;
        prepare(transport, server.url("/web/backup_antigo.php"));
        transport.setLimits(quickLimits());
        // Past the server's close, and the reset that its unread bytes bring.
        GatedBody body(bytes, c.sendFails ? std::size_t{256} << 10 : bytes.size(),
                       [&] { return server.closedConnections() > 0; });
        gated = &body;
        std::string response;
        try {
            transport.execute(body, response);
            ADD_FAILURE() << "taken as the reply: " << response;
        } catch (const glb::service::ERequestNotReceivedWhole& e) {
            EXPECT_EQ(e.message(), kNotReceivedWhole);
            EXPECT_EQ(e.earlyFault(), kFault);
        } catch (const glb::Error& e) {
            ADD_FAILURE() << e.message();
        }
        EXPECT_FALSE(transport.connected());
    }
}

TEST_F(CurlTransportTest, ThroughTheProxyAnEarlyFaultIsShownAsTheFaultAndAnEarlyReplyAsNotReceived)
{
    glb::service::RegisterBackupGlebariumTypes();
    const std::string received =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:BackupGlebarium">)"
        R"(<SOAP-ENV:Body><ns1:UploadBackupResponse><return>Backup recebido com sucesso: 1 arquivo(s).</return>)"
        R"(</ns1:UploadBackupResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)";
    const struct
    {
        const char* name;
        Reply reply;
        /// The answer comes, and the connection closes, while the client waits for the next
        /// bytes of the request, which then fail to go out.
        bool sendFails;
        std::string message; ///< of the error that reaches the caller
    } cases[] = {
        // What the user needs is the fault's text, not "Send failure".
        {"a fault, then the connection closed",
         earlyReply("500 Internal Server Error", {"Content-Type: text/xml; charset=utf-8"}, kFault, true), true,
         "Falha"},
        {"a fault, held unread",
         earlyReply("500 Internal Server Error", {"Content-Type: text/xml; charset=utf-8"}, kFault), false, "Falha"},
        {"a reply that closes the connection, held unread",
         earlyReply("200 OK", {"Content-Type: text/xml; charset=utf-8", "Connection: close"}, received), false,
         kNotReceivedWhole},
        {"a reply, then the connection closed",
         earlyReply("200 OK", {"Content-Type: text/xml; charset=utf-8"}, received, true), true, kNotReceivedWhole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> waiting = false;
        LoopbackHttpServer server([](const Request&) { return LoopbackHttpServer::xmlReply("<late/>"); },
                                  [&](const Request&) {
                                      if (c.sendFails) {
                                          waitFor([&] { return waiting.load(); });
                                      }
                                      return std::optional<Reply>(c.reply);
                                  });
        auto proxy = std::make_shared<glb::service::ServiceProxy>(std::make_unique<CurlTransport>(),
                                                                  glb::service::Registry::global());
        auto port = glb::service::GetBackupGlebariumPort(false, server.url("/web/backup_antigo.php"), proxy);
        if (c.sendFails) {
            // Past the first 256 KiB the request's source waits for the server's answer and
            // close, and for the reset that its unread bytes bring.
            glb::service::SendHooks hooks;
            hooks.onSent = [&](std::uint64_t sent, std::uint64_t) {
                if (sent < (std::uint64_t{256} << 10) || waiting) {
                    return;
                }
                waiting = true;
                waitFor([&] { return server.closedConnections() > 0; });
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            };
            proxy->setSendHooks(hooks);
        }
        glb::service::ArquivoArray arquivos;
        arquivos.push_back(std::make_unique<glb::service::arquivos>("Fazenda.zip", std::string(kLargeBody, 'A')));
        try {
            const std::string reply = port->UploadBackup("NOME", "1", std::move(arquivos));
            ADD_FAILURE() << "shown as the reply: " << reply;
        } catch (const glb::Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

} // namespace
