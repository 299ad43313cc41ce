// qor::Connection against real servers on loopback: the development support
// server (Node, TLS 1.3 only) and openssl s_server with certificates the
// connection must refuse. The test CA is trusted in this Wine prefix's ROOT
// store, so Windows-trust mode sees it as Windows would.
#include "foundation/connection.h"
#include "foundation/connection_tests/server_env.h"
#include "foundation/connection_tls.h"
#include "foundation/utilities.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace {

using qor::Connection;
using qor::testing::pki_path;
using qor::testing::pki_text;
using qor::testing::server_port;

const std::string kHandshakeFailed = "TLS 서버 연결 실패: ";
const std::string kWindowsCheckFailed = "VLN 서버의 인증서·도메인·폐기 상태 검증에 실패했습니다.";

class ConnectionServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { runtime_ = new qor::NetworkRuntime(); }
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }

    // An endpoint to a loopback server, trusting the test CA through its PEM.
    static qor::ServerEndpoint endpoint(const char* port_name) {
        qor::ServerEndpoint e;
        e.host = "127.0.0.1";
        e.tls_name = "localhost";
        e.port = server_port(port_name);
        e.ca_pem = pki_text("ca.pem");
        return e;
    }
    static qor::ServerEndpoint windows_trust(const char* port_name) {
        qor::ServerEndpoint e = endpoint(port_name);
        e.ca_pem.clear();
        e.windows_trust = true;
        return e;
    }

private:
    static qor::NetworkRuntime* runtime_;
};
qor::NetworkRuntime* ConnectionServerTest::runtime_ = nullptr;

qor::Json host_register(char device = 'a') {
    return qor::Json{{"type", "host.register"},
                     {"protocol", "vln-remote-v1"},
                     {"directTransport", 1},
                     {"directRetryVersion", 1},
                     {"fileRelayVersion", 1},
                     {"folderTransferVersion", 1},
                     {"fileStatusVersion", 1},
                     {"fileControlVersion", 1},
                     {"rebootResume", 0},
                     {"clientVersion", "2.3.9"},
                     {"deviceName", "TEST-PC"},
                     {"deviceId", std::string(64, device)},
                     {"deviceSecret", std::string(64, 'b')}};
}

bool is_pc_number(const std::string& s) {
    if (s.size() != 7 || s[3] != '-') return false;
    for (std::size_t i = 0; i < 7; ++i) {
        if (i != 3 && (s[i] < '0' || s[i] > '9')) return false;
    }
    return true;
}

TEST_F(ConnectionServerTest, Tls13ToTheDevelopmentServerIsVerifiedInEveryTrustMode) {
    qor::ServerEndpoint by_pem = endpoint("VLN_TEST_LINE_PORT");
    qor::ServerEndpoint by_file = by_pem;
    by_file.ca_pem.clear();
    by_file.ca_file = qor::utf8_to_utf16(pki_path("ca.pem"));
    qor::ServerEndpoint by_windows = windows_trust("VLN_TEST_LINE_PORT");
    struct Case {
        const char* name;
        qor::ServerEndpoint endpoint;
    };
    const Case cases[] = {{"CA PEM", by_pem}, {"CA file", by_file}, {"Windows trust", by_windows}};
    for (const auto& c : cases) {
        auto connection = std::make_shared<Connection>();
        std::string error;
        ASSERT_TRUE(connection->connect(c.endpoint, error)) << c.name << ": " << error;
        EXPECT_TRUE(connection->is_open()) << c.name;
        EXPECT_TRUE(connection->is_verified()) << c.name;
        EXPECT_EQ(connection->last_connect_error(), Connection::ConnectError::none) << c.name;

        ASSERT_TRUE(connection->send(qor::Json{{"type", "ping"}}));
        ASSERT_TRUE(connection->send(host_register(static_cast<char>('a' + (&c - cases)))));
        qor::Json message;
        ASSERT_TRUE(connection->receive(message, error)) << c.name << ": " << error;
        EXPECT_EQ(message.get("type").string_or(""), "pong") << c.name;
        ASSERT_TRUE(connection->receive(message, error)) << c.name << ": " << error;
        EXPECT_EQ(message.get("type").string_or(""), "host.registered") << c.name;
        EXPECT_TRUE(is_pc_number(message.get("supportId").string_or(""))) << message.dump();
        EXPECT_TRUE(message.get("maxSessions").is_number());
        ASSERT_TRUE(connection->send(qor::Json{{"type", "host.operators.list"}}));
        ASSERT_TRUE(connection->receive(message, error)) << error;
        EXPECT_EQ(message.get("type").string_or(""), "host.operators");
        EXPECT_TRUE(message.get("operators").is_array());
        connection->close();
    }
}

TEST_F(ConnectionServerTest, AnOrderlyTlsCloseIsReportedAndCancels) {
    auto connection = std::make_shared<Connection>();
    std::string error;
    ASSERT_TRUE(connection->connect(endpoint("VLN_TEST_LINE_PORT"), error)) << error;
    // The server refuses a malformed registration with an error and ends the
    // TLS layer in order.
    ASSERT_TRUE(connection->send(qor::Json{{"type", "host.register"}}));
    qor::Json message;
    ASSERT_TRUE(connection->receive(message, error)) << error;
    EXPECT_EQ(message.get("type").string_or(""), "error");
    EXPECT_FALSE(connection->receive(message, error));
    EXPECT_EQ(connection->last_receive_status(), Connection::ReceiveStatus::tls_closed);
    EXPECT_EQ(error, "TLS 연결이 종료되었습니다.");
    EXPECT_FALSE(connection->is_open());
}

TEST_F(ConnectionServerTest, RefusesServersThatFailTheLibrarysChecks) {
    qor::ServerEndpoint wrong_name = endpoint("VLN_TEST_LINE_PORT");
    wrong_name.tls_name = "other.localhost";
    qor::ServerEndpoint other_ca = endpoint("VLN_TEST_LINE_PORT");
    other_ca.ca_pem = pki_text("other-ca.pem");
    struct Case {
        const char* name;
        qor::ServerEndpoint endpoint;
        const char* library_text;
    };
    const Case cases[] = {
            {"TLS 1.2 only", endpoint("VLN_TEST_TLS12_PORT"), "protocol version"},
            {"wrong host name", wrong_name, "certificate verify failed"},
            {"CA not trusted", other_ca, "certificate verify failed"},
            {"expired", endpoint("VLN_TEST_EXPIRED_PORT"), "certificate verify failed"},
            {"untrusted in Windows trust", windows_trust("VLN_TEST_UNTRUSTED_PORT"), "certificate verify failed"},
            {"expired in Windows trust", windows_trust("VLN_TEST_EXPIRED_PORT"), "certificate verify failed"},
    };
    for (const auto& c : cases) {
        Connection connection;
        std::string error;
        EXPECT_FALSE(connection.connect(c.endpoint, error)) << c.name;
        EXPECT_EQ(error.rfind(kHandshakeFailed, 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.library_text), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(connection.last_connect_error(), Connection::ConnectError::tls) << c.name;
        EXPECT_FALSE(connection.is_verified()) << c.name;
        EXPECT_FALSE(connection.is_open()) << c.name;
    }
}

TEST_F(ConnectionServerTest, RevocationIsCaughtByTheWindowsCheck) {
    // The library alone does not look at CRLs; the Windows check fetches the
    // CRL from the development server and finds the certificate revoked.
    {
        Connection connection;
        std::string error;
        EXPECT_TRUE(connection.connect(endpoint("VLN_TEST_REVOKED_PORT"), error)) << error;
    }
    Connection connection;
    std::string error;
    EXPECT_FALSE(connection.connect(windows_trust("VLN_TEST_REVOKED_PORT"), error));
    EXPECT_EQ(error, kWindowsCheckFailed);
    EXPECT_EQ(connection.last_connect_error(), Connection::ConnectError::tls);
    EXPECT_FALSE(connection.is_verified());
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using UniqueX509 = std::unique_ptr<X509, X509Free>;

UniqueX509 load_certificate(const std::string& file) {
    const std::string pem = pki_text(file);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    UniqueX509 x(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return x;
}

// Revocation is left to the connect test above: Wine keeps a fetched CRL on
// disk in the prefix, and a check that reads the cached copy (also in a new
// process) passes a revoked certificate; only a fresh fetch refuses it.
TEST_F(ConnectionServerTest, WindowsCheckJudgesChainAndName) {
    struct Case {
        const char* name;
        const char* leaf;
        const wchar_t* tls_name;
        bool accepted;
    };
    const Case cases[] = {
            {"good", "server.pem", L"localhost", true},
            {"wrong name", "server.pem", L"other.localhost", false},
            // Wine's SSL policy passes this chain; its error bits do not.
            {"root not trusted", "other-server.pem", L"localhost", false},
            {"expired", "expired.pem", L"localhost", false},
            {"empty name", "server.pem", L"", false},
    };
    for (const auto& c : cases) {
        UniqueX509 leaf = load_certificate(c.leaf);
        ASSERT_TRUE(leaf) << c.leaf;
        EXPECT_EQ(qor::tls::verify_certificates_with_windows(leaf.get(), nullptr, c.tls_name), c.accepted) << c.name;
    }
}

TEST_F(ConnectionServerTest, WindowsCheckRefusesMoreThanSixteenSentCertificates) {
    UniqueX509 leaf = load_certificate("server.pem");
    ASSERT_TRUE(leaf);
    STACK_OF(X509)* sent = sk_X509_new_null();
    for (int i = 0; i < 16; ++i) sk_X509_push(sent, leaf.get());
    EXPECT_TRUE(qor::tls::verify_certificates_with_windows(leaf.get(), sent, L"localhost"));
    sk_X509_push(sent, leaf.get());
    EXPECT_FALSE(qor::tls::verify_certificates_with_windows(leaf.get(), sent, L"localhost"));
    sk_X509_free(sent);
}

}  // namespace
