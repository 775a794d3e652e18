#include "services/network/sockets/tls_socket_factory.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/ssl_config.h"
#include "net/ssl/ssl_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "services/network/sockets/network_socket_factory.h"
#include "services/network/public/bindings/record_readers.h"
#include "services/network/sockets/tls_client_socket.h"

namespace network {
namespace {

using net::test::OpensslServer;
using net::test::RunFor;
using net::test::TlsTestFile;

template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

struct Connection {
  int32_t net_error = 1;
  std::unique_ptr<lumom::TCPConnectedSocketRemote> socket;
  lumo::ScopedHandle receive;
  lumo::ScopedHandle send;
};

struct Upgrade {
  bool done = false;
  int32_t net_error = 1;
  lumo::ScopedHandle receive;
  lumo::ScopedHandle send;
  std::optional<lumom::SSLInfoRecord> ssl_info;
  // Keeps the TLS connection.
  lumo::ScopedHandle tls_socket;
};

lumom::TlsUpgradeOptions Options(int version_min, int version_max,
                                 bool send_ssl_info, bool skip_verification) {
  lumom::TlsUpgradeOptions options;
  options.version_min = version_min;
  options.version_max = version_max;
  options.send_ssl_info = send_ssl_info;
  options.skip_cert_verification = skip_verification;
  return options;
}

class TLSSocketFactoryTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    // The default verifier runs its procedure on pool workers.
    base::ThreadPool::CreateAndStartInstance("TLSSocketFactoryTest");
  }
  void TearDown() override {
    factory_.reset();
    context_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  // A context whose verifier trusts nothing but what `verifier` accepts;
  // without one the context's default verifier decides.
  void MakeFactory(std::unique_ptr<net::CertVerifier> verifier) {
    net::RequestContextBuilder builder;
    builder.set_net_log(&net_log_);
    if (verifier) builder.set_cert_verifier(std::move(verifier));
    context_ = builder.BuildRequestContext();
    factory_ =
        std::make_unique<NetworkSocketFactory>(&net_log_, context_.get());
  }

  Connection Connect(uint16_t port) {
    Connection connection;
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    connection.socket = std::make_unique<lumom::TCPConnectedSocketRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
    bool done = false;
    factory_->MakeTcpConnectedSocket(
        std::nullopt,
        net::EndpointList(
            net::IPEndPoint(net::IPAddress::IPv4Localhost(), port)),
        std::nullopt, 0, lumo::PendingReceiverHandle(std::move(service_end)),
        lumo::PendingRemoteHandle(),
        base::BindSingleUse(
            [](Connection* out, bool* finished, int32_t net_error,
               const std::optional<net::IPEndPoint>&,
               const std::optional<net::IPEndPoint>&,
               lumo::ScopedHandle receive, lumo::ScopedHandle send) {
              out->net_error = net_error;
              out->receive = std::move(receive);
              out->send = std::move(send);
              *finished = true;
            },
            &connection, &done));
    RunUntil([&done] { return done; });
    EXPECT_TRUE(done);
    return connection;
  }

  // Sends the upgrade; the reply lands in `*upgrade`.
  void StartUpgrade(Connection* connection, uint16_t port,
                    const std::optional<lumom::TlsUpgradeOptions>& options,
                    Upgrade* upgrade) {
    lumo::ScopedHandle service_end, client_end;
    ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    upgrade->tls_socket = std::move(client_end);
    lumom::HostPortRecord host_port;
    host_port.host = "localhost";
    host_port.port = port;
    (*connection->socket)
        ->UpgradeToTLS(
            host_port, options, lumom::TrafficAnnotation{},
            lumo::PendingReceiverHandle(std::move(service_end)),
            lumo::PendingRemoteHandle(),
            base::BindSingleUse(
                [](Upgrade* out, int32_t net_error, lumo::ScopedHandle receive,
                   lumo::ScopedHandle send,
                   const std::optional<lumom::SSLInfoRecord>& ssl_info) {
                  out->net_error = net_error;
                  out->receive = std::move(receive);
                  out->send = std::move(send);
                  out->ssl_info = ssl_info;
                  out->done = true;
                },
                upgrade));
  }

  // Closes the plain pipes (the upgrade waits for that) and waits for the
  // reply.
  Upgrade UpgradeNow(Connection* connection, uint16_t port,
                     const std::optional<lumom::TlsUpgradeOptions>& options) {
    Upgrade upgrade;
    connection->receive.reset();
    connection->send.reset();
    StartUpgrade(connection, port, options, &upgrade);
    RunUntil([&upgrade] { return upgrade.done; });
    EXPECT_TRUE(upgrade.done);
    return upgrade;
  }

  // One request over the TLS pipes to the server's status page.
  static std::string FetchStatusPage(const Upgrade& upgrade) {
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    uint32_t size = static_cast<uint32_t>(request.size());
    EXPECT_EQ(lumo::SystemThunks::WriteData(upgrade.send.get(), request.data(),
                                            &size, nullptr),
              LUMO_RESULT_OK);
    std::string received;
    bool ended = false;
    RunUntil([&] {
      char chunk[4096];
      uint32_t count = sizeof(chunk);
      const LumoResult result = lumo::SystemThunks::ReadData(
          upgrade.receive.get(), nullptr, chunk, &count);
      if (result == LUMO_RESULT_OK) received.append(chunk, count);
      ended = result != LUMO_RESULT_OK && result != LUMO_RESULT_SHOULD_WAIT;
      return ended;
    });
    return received;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  std::unique_ptr<net::URLRequestContextImpl> context_;
  std::unique_ptr<NetworkSocketFactory> factory_;
};

std::unique_ptr<OpensslServer> StartServer(const std::string& version_flag) {
  std::vector<std::string> args = {"-cert", TlsTestFile("ec-leaf.pem"), "-key",
                                   TlsTestFile("ec-leaf.key"), "-www"};
  if (!version_flag.empty()) args.push_back(version_flag);
  return OpensslServer::Start(args);
}

// The test server's certificate comes from a test authority that the
// default verifier does not know: the handshake fails with its error, and
// the upgrade took the TCP stream, so a second upgrade finds none.
TEST_F(TLSSocketFactoryTest, UntrustedCertificateFailsTheUpgrade) {
  std::unique_ptr<OpensslServer> server = StartServer("");
  ASSERT_TRUE(server);
  MakeFactory(nullptr);
  Connection connection = Connect(server->port());
  ASSERT_EQ(connection.net_error, net::OK);
  Upgrade upgrade = UpgradeNow(&connection, server->port(), std::nullopt);
  EXPECT_EQ(upgrade.net_error, net::ERR_CERT_AUTHORITY_INVALID);
  EXPECT_FALSE(upgrade.receive.is_valid());
  EXPECT_FALSE(upgrade.send.is_valid());
  EXPECT_FALSE(upgrade.ssl_info);
  // The failed TLS socket stays bound until its pipe closes.
  EXPECT_EQ(factory_->tls_socket_factory()->tls_client_socket_count(), 1u);

  Upgrade again = UpgradeNow(&connection, server->port(), std::nullopt);
  EXPECT_EQ(again.net_error, net::ERR_SOCKET_NOT_CONNECTED);

  upgrade.tls_socket.reset();
  again.tls_socket.reset();
  RunUntil([this] {
    return factory_->tls_socket_factory()->tls_client_socket_count() == 0;
  });
  EXPECT_EQ(factory_->tls_socket_factory()->tls_client_socket_count(), 0u);
}

// Skipping verification accepts the same certificate and always sends the
// TLS information back, whose certificate is the server's.
// The second option never skips verification: an untrusted certificate is
// refused, and a trusted one connects with the TLS information sent back
// although the first option did not ask for it.
TEST_F(TLSSocketFactoryTest, SecondOptionVerifiesAndSendsSSLInfo) {
  std::unique_ptr<OpensslServer> server = StartServer("");
  ASSERT_TRUE(server);
  const lumom::TlsUpgradeOptions options =
      Options(0, 1, /*send_ssl_info=*/false, /*skip_verification=*/true);
  {
    MakeFactory(nullptr);  // The real verifier: the test root is unknown.
    Connection connection = Connect(server->port());
    ASSERT_EQ(connection.net_error, net::OK);
    Upgrade upgrade = UpgradeNow(&connection, server->port(), options);
    EXPECT_EQ(upgrade.net_error, net::ERR_CERT_AUTHORITY_INVALID);
    EXPECT_FALSE(upgrade.ssl_info);
  }
  factory_.reset();  // Before the context it uses.
  MakeFactory(std::make_unique<net::FakeCertVerifier>(net::OK));
  Connection connection = Connect(server->port());
  ASSERT_EQ(connection.net_error, net::OK);
  Upgrade upgrade = UpgradeNow(&connection, server->port(), options);
  ASSERT_EQ(upgrade.net_error, net::OK);
  ASSERT_TRUE(upgrade.ssl_info);
  ASSERT_TRUE(upgrade.ssl_info->cert);
  net::X509CertificateRef leaf = net::test::TlsTestCertificate("ec-leaf.der");
  ASSERT_TRUE(leaf);
  std::span<const uint8_t> der = net::CertBufferBytes(leaf->cert_buffer());
  EXPECT_EQ(upgrade.ssl_info->cert->leaf_der,
            std::vector<uint8_t>(der.begin(), der.end()));
  EXPECT_NE(FetchStatusPage(upgrade).find("HTTP/1.0 200 ok"),
            std::string::npos);
}

// Versions 1..0 leave nothing to negotiate: the upgrade is still answered,
// with the handshake's error, and no TLS pipes.
TEST_F(TLSSocketFactoryTest, AnEmptyVersionRangeIsAnsweredWithAnError) {
  std::unique_ptr<OpensslServer> server = StartServer("");
  ASSERT_TRUE(server);
  MakeFactory(std::make_unique<net::FakeCertVerifier>(net::OK));
  Connection connection = Connect(server->port());
  ASSERT_EQ(connection.net_error, net::OK);
  Upgrade upgrade = UpgradeNow(&connection, server->port(),
                               Options(1, 0, /*send_ssl_info=*/true,
                                       /*skip_verification=*/false));
  ASSERT_TRUE(upgrade.done);
  EXPECT_LT(upgrade.net_error, 0);
  EXPECT_FALSE(upgrade.receive.is_valid());
  EXPECT_FALSE(upgrade.ssl_info);
}

// Versions 1..1 allow TLS 1.3 only: a TLS 1.2 server is refused, a TLS 1.3
// one connects with version code 0x0304 in the reply.
TEST_F(TLSSocketFactoryTest, VersionRangeOfTls13OnlyRefusesTls12) {
  struct Case {
    const char* server_flag;
    int32_t error;
  } cases[] = {{"-tls1_2", net::ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
               {"-tls1_3", net::OK}};
  MakeFactory(std::make_unique<net::FakeCertVerifier>(net::OK));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_flag);
    std::unique_ptr<OpensslServer> server = StartServer(c.server_flag);
    ASSERT_TRUE(server);
    Connection connection = Connect(server->port());
    ASSERT_EQ(connection.net_error, net::OK);
    Upgrade upgrade = UpgradeNow(&connection, server->port(),
                                 Options(1, 1, /*send_ssl_info=*/true,
                                         /*skip_verification=*/false));
    EXPECT_EQ(upgrade.net_error, c.error);
    if (c.error != net::OK) {
      EXPECT_FALSE(upgrade.ssl_info);
      continue;
    }
    ASSERT_TRUE(upgrade.ssl_info);
    EXPECT_EQ(net::SSLConnectionStatusToVersion(
                  static_cast<uint32_t>(upgrade.ssl_info->connection_status)),
              net::TlsVersionCodeFromProtocolVersion(0x0304));
    EXPECT_NE(FetchStatusPage(upgrade).find("TLSv1.3"), std::string::npos);
  }
}

// An upgrade sent while the client holds the plain pipes waits until both
// are closed; a second such call replaces the first, which is answered with
// ERR_ABORTED (an unanswered call would close the socket's pipe), and
// without options the reply carries no TLS information.
TEST_F(TLSSocketFactoryTest, UpgradeWaitsForThePipesToClose) {
  std::unique_ptr<OpensslServer> server = StartServer("");
  ASSERT_TRUE(server);
  MakeFactory(std::make_unique<net::FakeCertVerifier>(net::OK));
  Connection connection = Connect(server->port());
  ASSERT_EQ(connection.net_error, net::OK);
  Upgrade first, second;
  StartUpgrade(&connection, server->port(), std::nullopt, &first);
  StartUpgrade(&connection, server->port(), std::nullopt, &second);
  RunUntil([&first] { return first.done; });
  ASSERT_TRUE(first.done);
  EXPECT_EQ(first.net_error, net::ERR_ABORTED);
  EXPECT_FALSE(first.receive.is_valid());
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_FALSE(second.done);

  connection.send.reset();
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_FALSE(second.done);
  connection.receive.reset();
  RunUntil([&second] { return second.done; });
  ASSERT_TRUE(second.done);
  EXPECT_EQ(second.net_error, net::OK);
  EXPECT_FALSE(second.ssl_info);
  EXPECT_NE(FetchStatusPage(second).find("HTTP/1.0 200 ok"), std::string::npos);
}

// Each key hash of a verified connection goes out as its 32 bytes.
TEST(SSLInfoToRecordTest, KeyHashesKeepTheirBytes) {
  net::SSLInfo info;
  std::vector<uint8_t> first(32), second(32);
  for (size_t i = 0; i < 32; ++i) {
    first[i] = static_cast<uint8_t>(i);
    second[i] = static_cast<uint8_t>(255 - i);
  }
  info.public_key_hashes.emplace_back(net::PublicKeyHashTag::kSha256, first);
  info.public_key_hashes.emplace_back(net::PublicKeyHashTag::kSha256, second);
  const lumom::SSLInfoRecord record = SSLInfoToRecord(info);
  ASSERT_EQ(record.public_key_hashes.size(), 2u);
  EXPECT_EQ(record.public_key_hashes[0].sha256, first);
  EXPECT_EQ(record.public_key_hashes[1].sha256, second);
}

// The connection's signed certificate timestamps travel with their
// statuses and every field, in order, and read back as they were; so does
// the policy compliance.
TEST(SSLInfoToRecordTest, TimestampsAndComplianceTravel) {
  lumo::test::UseCoreThunks();
  net::SSLInfo info;
  info.ct_policy_compliance = net::CtPolicyCompliance::kNotDiverseScts;
  const int32_t statuses[] = {net::SCT_STATUS_OK,
                              net::SCT_STATUS_INVALID_TIMESTAMP};
  for (int i = 0; i < 2; ++i) {
    net::SignedCertificateTimestampFields fields;
    fields.log_id = std::string(32, static_cast<char>('a' + i));
    fields.timestamp =
        base::WallTime() + base::TimeDelta::FromMicroseconds(1000 + i);
    fields.extensions = i ? "ext" : "";
    fields.hash_algorithm = 4;
    fields.signature_algorithm = 3;
    fields.signature_data = "sig" + std::to_string(i);
    fields.origin = i ? net::SCT_FROM_TLS_EXTENSION : net::SCT_EMBEDDED;
    fields.log_text = "log " + std::to_string(i);
    info.signed_certificate_timestamps.push_back(
        {net::SignedCertificateTimestamp::Create(std::move(fields)),
         statuses[i]});
  }
  // An entry without its timestamp stays behind.
  info.signed_certificate_timestamps.push_back({});

  const lumom::SSLInfoRecord record = SSLInfoToRecord(info);
  ASSERT_EQ(record.scts.size(), 2u);
  EXPECT_EQ(record.scts[1].sct.log_id, std::string(32, 'b'));
  EXPECT_EQ(record.scts[1].sct.timestamp.microseconds, 1001);
  EXPECT_EQ(record.scts[1].sct.signature.signature_data, "sig1");
  EXPECT_EQ(record.scts[1].sct.origin, 1u);
  EXPECT_EQ(record.scts[1].sct.log_description, "log 1");
  EXPECT_EQ(record.scts[0].status, 3u);
  EXPECT_EQ(record.status, 2u);

  lumo::Message message(1, 0, 0);
  const size_t at = lumom::SerializeSSLInfoRecord(record, &message);
  net::SSLInfo back;
  ASSERT_TRUE(lumom::ReadSSLInfo(message.data() + at, &message, &back));
  EXPECT_EQ(back.ct_policy_compliance, net::CtPolicyCompliance::kNotDiverseScts);
  ASSERT_EQ(back.signed_certificate_timestamps.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const net::SignedCertificateTimestamp& sent =
        *info.signed_certificate_timestamps[i].sct;
    const net::SignedCertificateTimestamp& got =
        *back.signed_certificate_timestamps[i].sct;
    EXPECT_EQ(back.signed_certificate_timestamps[i].status, statuses[i]);
    EXPECT_EQ(got.log_id, sent.log_id);
    EXPECT_EQ(got.timestamp, sent.timestamp);
    EXPECT_EQ(got.extensions, sent.extensions);
    EXPECT_EQ(got.hash_algorithm, sent.hash_algorithm);
    EXPECT_EQ(got.signature_algorithm, sent.signature_algorithm);
    EXPECT_EQ(got.signature_data, sent.signature_data);
    EXPECT_EQ(got.origin, sent.origin);
    EXPECT_EQ(got.log_text, sent.log_text);
  }
}

}  // namespace
}  // namespace network
