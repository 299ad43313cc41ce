// qor::Connection against peers inside the test process: endpoint rules, TCP
// failures, cancel, and the line protocol over plaintext loopback.
#include "foundation/connection.h"
#include "foundation/connection_tests/loopback_peer.h"
#include "foundation/connection_tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qor::Connection;
using qor::testing::Listener;
using qor::testing::PeerSocket;

// The error text that both connect and receive give after a cancel, so the three cancel tests
// compare against the same string.
const std::string kCancelled = "연결 작업이 취소되었습니다.";

// One NetworkRuntime serves the whole suite, because socket calls need Winsock started first.
// open_plain_pair is a free function but relies on it too, so call it only from tests of this
// fixture.
class ConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { runtime_ = new qor::NetworkRuntime(); }
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }
    // Builds a plaintext endpoint. Plaintext is accepted only for the literal loopback hosts, so a
    // test that passes another host gets the refusal and never reaches TCP.
    static qor::ServerEndpoint plain(std::uint16_t port, std::string host = "127.0.0.1") {
        qor::ServerEndpoint e;
        e.host = host;
        e.tls_name = host;
        e.port = port;
        e.plaintext = true;
        return e;
    }

private:
    // A raw pointer, so the runtime's life runs from SetUpTestSuite to TearDownTestSuite and
    // nothing starts during static initialisation.
    static qor::NetworkRuntime* runtime_;
};
qor::NetworkRuntime* ConnectionTest::runtime_ = nullptr;

// A plaintext connection with its accepted server side.
struct PlainPair {
    // Declared first and so destroyed last: the accepted socket goes first, then this reference to
    // the connection, then the listener.
    Listener listener;
    std::shared_ptr<Connection> connection = std::make_shared<Connection>();
    PeerSocket peer;
};

// Connects and accepts on one thread. It throws instead of using ASSERT macros, which need a
// function returning void; GoogleTest reports the exception as a failure of the calling test.
std::unique_ptr<PlainPair> open_plain_pair() {
    auto pair = std::make_unique<PlainPair>();
    qor::ServerEndpoint e;
    e.host = "127.0.0.1";
    e.port = pair->listener.port();
    e.plaintext = true;
    std::string error;
    // This can finish before accept is called, because the system completes the TCP handshake for
    // a listening socket on its own. With TLS it would wait here for a server that never answers.
    if (!pair->connection->connect(e, error)) throw std::runtime_error("plain connect: " + error);
    pair->peer = pair->listener.accept();
    if (!pair->peer.valid()) throw std::runtime_error("no accept");
    return pair;
}

// Two checks are covered: plaintext to a host that is not one of the allowed literals, and a host
// string that cannot be an address. Both must fail with their own kind and text, leaving the
// object neither open nor verified.
TEST_F(ConnectionTest, RefusesEndpointsBeforeAnyNetworkUse) {
    struct Case {
        const char* name;
        bool plaintext;
        std::string host;
        Connection::ConnectError kind;
        std::string text;
    };
    const std::string refused = "암호화되지 않은 연결은 로컬 시험에서만 허용됩니다.";
    const std::string bad = "서버 주소를 확인해 주세요.";
    const Case cases[] = {
            {"other loopback address", true, "127.0.0.2", Connection::ConnectError::plaintext_refused, refused},
            {"upper-case name", true, "LOCALHOST", Connection::ConnectError::plaintext_refused, refused},
            {"trailing dot", true, "localhost.", Connection::ConnectError::plaintext_refused, refused},
            {"bracketed v6", true, "[::1]", Connection::ConnectError::plaintext_refused, refused},
            {"empty host", false, "", Connection::ConnectError::address, bad},
            {"254 bytes", false, std::string(254, 'a'), Connection::ConnectError::address, bad},
            {"embedded NUL", false, std::string("127.0.0.1\0x", 11), Connection::ConnectError::address, bad},
    };
    for (const auto& c : cases) {
        Connection connection;
        qor::ServerEndpoint e;
        e.host = c.host;
        e.plaintext = c.plaintext;
        e.port = 9;
        std::string error;
        const auto start = Clock::now();
        EXPECT_FALSE(connection.connect(e, error)) << c.name;
        // Half a second is far below the 10 s a connect may take, so a check that slipped behind a
        // network wait would show up here.
        EXPECT_LT(Clock::now() - start, 500ms) << c.name;
        EXPECT_EQ(error, c.text) << c.name;
        EXPECT_EQ(connection.last_connect_error(), c.kind) << c.name;
        EXPECT_FALSE(connection.is_open()) << c.name;
        EXPECT_FALSE(connection.is_verified()) << c.name;
    }
}

// The object is used up both by a connect that succeeded and by one that failed after making its
// socket.
TEST_F(ConnectionTest, AnObjectServesOneConnect) {
    const std::string need_new = "새 연결 객체가 필요합니다.";
    {
        auto pair = open_plain_pair();
        EXPECT_TRUE(pair->connection->is_open());
        EXPECT_FALSE(pair->connection->is_verified());
        std::string error;
        // The second connect must fail without disturbing the first: the link stays open
        // afterwards.
        EXPECT_FALSE(pair->connection->connect(plain(pair->listener.port()), error));
        EXPECT_EQ(error, need_new);
        EXPECT_TRUE(pair->connection->is_open());
    }
    {
        Connection connection;
        std::string error;
        EXPECT_FALSE(connection.connect(plain(qor::testing::closed_port()), error));
        EXPECT_EQ(connection.last_connect_error(), Connection::ConnectError::tcp);
        // Cleared so that the text compared below can only come from the second call.
        error.clear();
        EXPECT_FALSE(connection.connect(plain(qor::testing::closed_port()), error));
        EXPECT_EQ(error, need_new);
        // The failed attempt's kind stays.
        EXPECT_EQ(connection.last_connect_error(), Connection::ConnectError::tcp);
    }
}

TEST_F(ConnectionTest, RefusedAddressesGiveTheWinsockError) {
    // "localhost" may resolve to both 127.0.0.1 and ::1; each refuses.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        Connection connection;
        std::string error;
        EXPECT_FALSE(connection.connect(plain(qor::testing::closed_port(), host), error)) << host;
        // 10061 is WSAECONNREFUSED. The code is the same for both hosts, however many addresses
        // the name resolves to.
        EXPECT_EQ(error, "서버 연결 실패: 10061") << host;
        EXPECT_EQ(connection.last_connect_error(), Connection::ConnectError::tcp);
        EXPECT_FALSE(connection.is_open());
    }
}

TEST_F(ConnectionTest, CancelDuringTcpConnectReturnsPromptly) {
    qor::testing::FullBacklog backlog;
    auto connection = std::make_shared<Connection>();
    // The lambda captures locals by reference. The future is declared after them and a future from
    // std::async waits in its destructor, so even when an ASSERT leaves the test early the thread
    // ends before those locals do.
    auto pending = std::async(std::launch::async, [&] {
        std::string error;
        const bool ok = connection->connect(plain(backlog.port()), error);
        return std::make_pair(ok, error);
    });
    // Proves that the connect is really waiting. If it had already ended, the cancel below would
    // test nothing.
    ASSERT_EQ(pending.wait_for(400ms), std::future_status::timeout) << "the connect did not hang";
    connection->cancel();
    // Far inside the 10 s bound the connect would wait without the cancel.
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    const auto [ok, error] = pending.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kCancelled);
    // A cancel does not get a kind of its own: the kind names the stage that was interrupted, here
    // tcp and in the handshake test tls.
    EXPECT_EQ(connection->last_connect_error(), Connection::ConnectError::tcp);
}

// The listener never accepts, yet the system completes the TCP connection. The client therefore
// gets past the TCP stage and waits for a TLS answer that does not come.
TEST_F(ConnectionTest, CancelDuringHandshakeReturnsPromptly) {
    Listener silent;
    auto connection = std::make_shared<Connection>();
    qor::ServerEndpoint e;
    e.host = "127.0.0.1";
    e.tls_name = "localhost";
    e.port = silent.port();
    auto pending = std::async(std::launch::async, [&] {
        std::string error;
        const bool ok = connection->connect(e, error);
        return std::make_pair(ok, error);
    });
    ASSERT_EQ(pending.wait_for(500ms), std::future_status::timeout);
    connection->cancel();
    // Far inside the 10 s bound the connect would wait without the cancel.
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    const auto [ok, error] = pending.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kCancelled);
    EXPECT_EQ(connection->last_connect_error(), Connection::ConnectError::tls);
    EXPECT_FALSE(connection->is_verified());
}

// Windows trust cannot be combined with a CA of the caller's own, given as PEM text (variant 0) or
// as a file (variant 1).
TEST_F(ConnectionTest, WindowsTrustRefusesAnExtraCaBeforeTheHandshake) {
    for (int variant = 0; variant < 2; ++variant) {
        Listener listener;
        Connection connection;
        qor::ServerEndpoint e;
        e.host = "127.0.0.1";
        e.tls_name = "localhost";
        e.port = listener.port();
        e.windows_trust = true;
        // The PEM text is cut off after its first line, and the expected error is still the one
        // about Windows trust, so the combination is refused before the text is judged as a
        // certificate.
        if (variant == 0) e.ca_pem = "-----BEGIN CERTIFICATE-----\n";
        else e.ca_file = L"C:\\ca.pem";
        std::string error;
        const auto start = Clock::now();
        EXPECT_FALSE(connection.connect(e, error));
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_EQ(error, "VLN Windows 신뢰 루트 설정을 확인하지 못했습니다.");
        EXPECT_EQ(connection.last_connect_error(), Connection::ConnectError::tls);
        // Nothing was sent: the refusal comes before the first handshake byte.
        PeerSocket peer = listener.accept(1s);
        // A TLS client speaks first, so even one byte here would mean that the handshake had
        // begun. Getting no accepted socket is fine as well.
        if (peer.valid()) {
            EXPECT_TRUE(peer.read_exactly(1, 300ms).empty());
        }
    }
}

// The kind is tls although the fault is a local file, because the CA is loaded in the TLS stage,
// after TCP has connected. That is why a listener is needed here.
TEST_F(ConnectionTest, CaFileThatCannotBeReadIsReported) {
    Listener listener;
    Connection connection;
    qor::ServerEndpoint e;
    e.host = "127.0.0.1";
    e.tls_name = "localhost";
    e.port = listener.port();
    e.ca_file = L"C:\\does-not-exist\\ca.pem";
    std::string error;
    EXPECT_FALSE(connection.connect(e, error));
    EXPECT_EQ(error, "CA 인증서를 찾지 못했습니다.");
    EXPECT_EQ(connection.last_connect_error(), Connection::ConnectError::tls);
}

// Line feed, CR LF and CR CR LF must all work as line endings. The end of the stream is reported
// only after the lines sent before it have been returned.
TEST_F(ConnectionTest, ReceivesLinesInOrderWithOneRead) {
    auto pair = open_plain_pair();
    ASSERT_TRUE(pair->peer.write_all("{\"a\":1}\n{\"b\":2}\r\n{\"c\":3}\r\r\n"));
    qor::Json message;
    std::string error;
    ASSERT_TRUE(pair->connection->receive(message, error)) << error;
    // The fallback 0 differs from the expected value, so a missing key fails the check too.
    EXPECT_EQ(message.get("a").int_or(0), 1);
    // Close the server side: the remaining lines must come from the buffer.
    pair->peer.close();
    ASSERT_TRUE(pair->connection->receive(message, error)) << error;
    EXPECT_EQ(message.get("b").int_or(0), 2);
    ASSERT_TRUE(pair->connection->receive(message, error)) << error;
    EXPECT_EQ(message.get("c").int_or(0), 3);
    EXPECT_FALSE(pair->connection->receive(message, error));
    EXPECT_EQ(pair->connection->last_receive_status(), Connection::ReceiveStatus::tcp_closed);
    EXPECT_EQ(error, "연결이 종료되었습니다.");
}

TEST_F(ConnectionTest, JoinsALineWrittenInPieces) {
    auto pair = open_plain_pair();
    auto writer = std::async(std::launch::async, [&] {
        // The cuts fall after a colon, inside a string value and between CR and LF. Together the
        // pieces make one line, {"type":"ping"} with CR LF.
        for (const char* piece : {"{\"type\":", "\"pi", "ng\"}", "\r", "\n"}) {
            pair->peer.write_all(piece);
            // A pacing gap, so the pieces tend to come in reads of their own;
            // pieces that come together must join the same way.
            std::this_thread::sleep_for(30ms);
        }
    });
    qor::Json message;
    std::string error;
    ASSERT_TRUE(pair->connection->receive(message, error)) << error;
    EXPECT_EQ(message.get("type").string_or(""), "ping");
    writer.get();
}

TEST_F(ConnectionTest, InvalidJsonThrowsAndKeepsTheConnection) {
    auto pair = open_plain_pair();
    // Three lines: an empty one, a truncated object and a valid one. Each bad line is consumed
    // before the parser throws, so the next receive starts at the following line and the third
    // call succeeds.
    ASSERT_TRUE(pair->peer.write_all("\n{\"a\":\n{\"ok\":true}\n"));
    qor::Json message;
    std::string error;
    try {
        pair->connection->receive(message, error);
        ADD_FAILURE() << "an empty line must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "JSON 값이 없습니다.");
    }
    EXPECT_THROW(pair->connection->receive(message, error), std::runtime_error);
    EXPECT_TRUE(pair->connection->is_open());
    ASSERT_TRUE(pair->connection->receive(message, error));
    EXPECT_TRUE(message.get("ok").bool_or(false));
}

TEST_F(ConnectionTest, AppliesTheIncomingLimit) {
    const std::size_t limit = qor::max_line_bytes;
    // A JSON string whose text is exactly the limit.
    const std::string at_limit = "\"" + std::string(limit - 2, 'x') + "\"";
    {
        auto pair = open_plain_pair();
        // Written from another thread because a line this long may not fit in the socket buffers;
        // one thread doing both could block in the write before it ever reads.
        auto writer = std::async(std::launch::async, [&] { return pair->peer.write_all(at_limit + "\n"); });
        qor::Json message;
        std::string error;
        ASSERT_TRUE(pair->connection->receive(message, error)) << error;
        EXPECT_EQ(message.string_ptr()->size(), limit - 2);
        EXPECT_TRUE(writer.get());
    }
    {
        auto pair = open_plain_pair();
        // The added space makes limit + 1 bytes but leaves the JSON valid, so only the size can
        // cause the refusal.
        auto writer = std::async(std::launch::async, [&] { return pair->peer.write_all(at_limit + " \n"); });
        qor::Json message;
        std::string error;
        EXPECT_FALSE(pair->connection->receive(message, error));
        EXPECT_EQ(pair->connection->last_receive_status(), Connection::ReceiveStatus::too_large);
        EXPECT_EQ(error, "수신 메시지가 허용 크기를 초과했습니다.");
        // too_large leaves the ending of the cycle to the caller.
        EXPECT_TRUE(pair->connection->is_open());
        writer.get();
    }
    {
        // No line feed at all: refused as soon as more than the limit is held,
        // while the server is still sending.
        auto pair = open_plain_pair();
        auto writer = std::async(std::launch::async, [&] { return pair->peer.write_all(std::string(limit + 1, 'x')); });
        qor::Json message;
        std::string error;
        EXPECT_FALSE(pair->connection->receive(message, error));
        EXPECT_EQ(pair->connection->last_receive_status(), Connection::ReceiveStatus::too_large);
        writer.get();
        // The refusal is local: nothing is sent to the server about it.
        EXPECT_TRUE(pair->peer.silent_for(0ms));
    }
}

// Unlike the incoming limit, the outgoing one counts the line feed.
TEST_F(ConnectionTest, AppliesTheOutgoingLimit) {
    auto pair = open_plain_pair();
    const std::size_t limit = qor::max_line_bytes;
    // A string value whose JSON text is limit - 1 bytes: with its line feed
    // it fills the limit exactly.
    const qor::Json fits(std::string(limit - 3, 'y'));
    ASSERT_EQ(fits.dump().size(), limit - 1);
    auto reader = std::async(std::launch::async, [&] { return pair->peer.read_exactly(limit); });
    EXPECT_TRUE(pair->connection->send(fits));
    const std::string received = reader.get();
    ASSERT_EQ(received.size(), limit);
    EXPECT_EQ(received.back(), '\n');

    // One letter more gives limit + 1 bytes with the line feed. The send fails before any byte is
    // written, so the stream is still at a line boundary and the connection can stay open.
    const qor::Json too_long(std::string(limit - 2, 'y'));
    EXPECT_FALSE(pair->connection->send(too_long));
    EXPECT_TRUE(pair->connection->is_open());
    EXPECT_TRUE(pair->peer.silent_for(200ms));
}

TEST_F(ConnectionTest, SendIfWritesOnlyWhatThePredicateAllows) {
    auto pair = open_plain_pair();
    const qor::Json message{{"type", "ping"}};
    // An empty function counts as a refusal, not as "no condition".
    EXPECT_FALSE(pair->connection->send_if(message, {}));
    EXPECT_FALSE(pair->connection->send_if(message, [] { return false; }));
    bool asked = false;
    EXPECT_TRUE(pair->connection->send_if(message, [&] {
        asked = true;
        return true;
    }));
    EXPECT_TRUE(asked);
    // Three calls, one line: the two refused messages left no bytes before it, and the silence
    // check below shows none after it.
    EXPECT_EQ(pair->peer.read_line(), "{\"type\":\"ping\"}\n");
    EXPECT_TRUE(pair->peer.silent_for(200ms));
    EXPECT_TRUE(pair->connection->is_open());
}

TEST_F(ConnectionTest, CancelEndsABlockedReceiveAndLaterSends) {
    auto pair = open_plain_pair();
    auto receiver = std::async(std::launch::async, [&] {
        qor::Json message;
        std::string error;
        const bool ok = pair->connection->receive(message, error);
        return std::make_pair(ok, error);
    });
    ASSERT_EQ(receiver.wait_for(300ms), std::future_status::timeout);
    pair->connection->cancel();
    ASSERT_EQ(receiver.wait_for(2s), std::future_status::ready);
    const auto [ok, error] = receiver.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kCancelled);
    // aborted tells a local cancel apart from tcp_closed, which stands for the peer ending the
    // connection.
    EXPECT_EQ(pair->connection->last_receive_status(), Connection::ReceiveStatus::aborted);
    EXPECT_FALSE(pair->connection->is_open());
    EXPECT_FALSE(pair->connection->send(qor::Json{{"type", "ping"}}));
}

// The test thread reads while four threads send 4 * 25 = 100 lines, about 20 MB in total. Without
// that reading the senders would stall on full buffers. The order of lines between senders is left
// open; only their wholeness is checked.
TEST_F(ConnectionTest, LinesOfConcurrentSendersNeverInterleave) {
    auto pair = open_plain_pair();
    constexpr int senders = 4;
    constexpr int per_sender = 25;
    // Large enough that each line takes several socket writes.
    const std::string filler(200000, 'z');
    std::vector<std::future<bool>> running;
    for (int s = 0; s < senders; ++s) {
        running.push_back(std::async(std::launch::async, [&, s] {
            bool all = true;
            // &= still calls send after an earlier failure, and one false result is enough to make
            // the final value false.
            for (int i = 0; i < per_sender; ++i) all &= pair->connection->send(qor::Json{{"s", s}, {"f", filler}});
            return all;
        }));
    }
    for (int i = 0; i < senders * per_sender; ++i) {
        const std::string line = pair->peer.read_line();
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\n');
        const qor::Json parsed = qor::Json::parse(std::string_view(line).substr(0, line.size() - 1));
        // A line with bytes of another sender mixed in would fail to parse or carry a different
        // filler.
        ASSERT_EQ(parsed.get("f").string_or(""), filler);
    }
    for (auto& r : running) EXPECT_TRUE(r.get());
}

// Slow cases: the 10 s bounds. Each runs as its own ctest entry.

TEST_F(ConnectionTest, SlowTcpConnectEndsAtTheDeadline) {
    qor::testing::FullBacklog backlog;
    Connection connection;
    std::string error;
    const auto start = Clock::now();
    EXPECT_FALSE(connection.connect(plain(backlog.port()), error));
    const auto took = Clock::now() - start;
    // 10060 is WSAETIMEDOUT, the code reported when the connect's own 10 s bound runs out.
    EXPECT_EQ(error, "서버 연결 실패: 10060");
    EXPECT_GE(took, 9900ms);
    EXPECT_LT(took, 12s);
}

// The silent listener lets TCP connect at once, so nearly all of the measured time is the wait for
// the handshake. The lower bound sits 100 ms under 10 s to allow for timer rounding.
TEST_F(ConnectionTest, SlowHandshakeEndsAtTheDeadline) {
    Listener silent;
    Connection connection;
    qor::ServerEndpoint e;
    e.host = "127.0.0.1";
    e.tls_name = "localhost";
    e.port = silent.port();
    std::string error;
    const auto start = Clock::now();
    EXPECT_FALSE(connection.connect(e, error));
    const auto took = Clock::now() - start;
    EXPECT_EQ(error, "TLS 연결 시간이 초과되었습니다.");
    EXPECT_EQ(connection.last_connect_error(), Connection::ConnectError::tls);
    EXPECT_GE(took, 9900ms);
    EXPECT_LT(took, 12s);
}

TEST_F(ConnectionTest, SlowStalledPeerFailsTheSendAndCancels) {
    auto pair = open_plain_pair();
    // The peer never reads: once the socket buffers are full, a write waits
    // for its 10 s and then gives up.
    const qor::Json big(std::string(qor::max_line_bytes - 3, 'w'));
    const auto start = Clock::now();
    bool sent = true;
    // The first sends return quickly while the buffers take the data; the loop ends at the one
    // that times out. 64 only caps the attempts.
    for (int i = 0; i < 64 && sent; ++i) sent = pair->connection->send(big);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(sent);
    EXPECT_GE(took, 9900ms);
    EXPECT_LT(took, 20s);
    // A timed-out write may have sent part of a line, and a later line would run on from it. The
    // connection is therefore ended, unlike after an oversized message, and receive then reports
    // aborted as after a cancel.
    EXPECT_FALSE(pair->connection->is_open());
    qor::Json message;
    std::string error;
    EXPECT_FALSE(pair->connection->receive(message, error));
    EXPECT_EQ(pair->connection->last_receive_status(), Connection::ReceiveStatus::aborted);
}

}  // namespace
