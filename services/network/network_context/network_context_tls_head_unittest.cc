// An https load from nginx through the network context's URL loader
// factory: the response head carries the server's certificate and the
// connection's TLS facts when the load asks for them, and the security
// headers parsed for the page.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/debug/leak_annotations.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/process/run_tool_for_testing.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/cert_verify_proc.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/http/loopback_listener_test_support.h"
#include "services/network/loader/response_head_builder.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace network {
namespace {

// The verifier chain opens the user's certificate database on first use:
// it finds an empty one in a scratch HOME instead of the user's. Made once
// per process, before the first verifier.
void UseScratchCertificateHome() {
  static base::ScopedTempDir* const home = [] {
    // Kept for the whole process, as HOME points at it.
    auto* made = new base::ScopedTempDir();
    base::AnnotateLeakedObject(made);
    if (!made->CreateUniqueTempDir("head-tls-home")) return made;
    const base::FilePath xdg = made->GetPath().Append("xdg");
    mkdir(xdg.value().c_str(), 0700);
    setenv("HOME", made->GetPath().value().c_str(), 1);
    setenv("XDG_DATA_HOME", xdg.value().c_str(), 1);
    // It goes when the process exits (not when a child forked from it
    // does).
    static const pid_t owner = getpid();
    atexit([] {
      if (getpid() == owner) (void)home->Delete();
    });
    return made;
  }();
  (void)home;
}

// A test CA and a certificate for 127.0.0.1 it signed, made by the openssl
// command in `dir`: ca.der, server.pem, server.key and server.der.
int MakeCertificates(const base::FilePath& dir) {
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:P-256", "-nodes"};
  auto with_ec = [&](std::vector<std::string> head,
                     std::vector<std::string> tail) {
    head.insert(head.end(), ec.begin(), ec.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  if (!base::WriteFile(dir.Append("server.ext"),
                       "subjectAltName=IP:127.0.0.1\n"
                       "extendedKeyUsage=serverAuth\n")) {
    return -1;
  }
  const std::vector<std::vector<std::string>> commands = {
      with_ec({"openssl", "req", "-x509"},
              {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
               "/CN=Head Test CA", "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext",
               "keyUsage=critical,keyCertSign"}),
      with_ec({"openssl", "req"}, {"-keyout", "server.key", "-out",
                                   "server.csr", "-subj", "/CN=127.0.0.1"}),
      {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem",
       "-CAkey", "ca.key", "-CAcreateserial", "-days", "2", "-out",
       "server.pem", "-extfile", "server.ext"},
      {"openssl", "x509", "-in", "ca.pem", "-outform", "DER", "-out",
       "ca.der"},
      {"openssl", "x509", "-in", "server.pem", "-outform", "DER", "-out",
       "server.der"},
  };
  for (const std::vector<std::string>& command : commands) {
    const int rv = base::RunToolForTesting(command, dir);
    if (rv != 0) return rv;
  }
  return 0;
}

// nginx serving one page over TLS with a few security headers, from a
// temporary configuration on a listener it inherits.
class TlsNginx {
 public:
  explicit TlsNginx(const base::FilePath& certs) {
    if (!dir_.CreateUniqueTempDir("zv-tls-nginx")) return;
    const std::string d = dir_.GetPath().value();
    // nginx's worker may run as another user: it must read the files.
    chmod(d.c_str(), 0755);
    mkdir((d + "/html").c_str(), 0755);
    std::ofstream(d + "/html/page.txt") << "page\n";
    std::ofstream conf(d + "/nginx.conf");
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type text/plain;\n"
         << "  server {\n    listen 127.0.0.1:" << listener_.port()
         << " ssl;\n"
         << "    ssl_certificate " << certs.Append("server.pem").value()
         << ";\n"
         << "    ssl_certificate_key " << certs.Append("server.key").value()
         << ";\n"
         << "    add_header X-Frame-Options DENY;\n"
         << "    add_header Timing-Allow-Origin https://a.test;\n"
         << "    root " << d << "/html;\n  }\n}\n";
    conf.close();
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ =
        base::LaunchProcess({"nginx", "-p", d, "-c", d + "/nginx.conf"}, options);
  }
  ~TlsNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  net::test::LoopbackListener listener_;
  base::ScopedTempDir dir_;
  base::Process process_;
};

class HeadClient : public lumom::URLLoaderClient {
 public:
  void OnEarlyHints(const lumom::EarlyHintsInfo&) override {}
  void OnResponse(const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>&) override {
    this->head = head;
    body_pipe = std::move(body);
  }
  void OnRedirect(const lumom::RedirectDescriptor&,
                  const lumom::URLResponseInfo&) override {}
  void OnUploadProgress(int64_t, int64_t,
                        OnUploadProgressCallback callback) override {
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t) override {}
  void OnComplete(const lumom::LoadCompletionStatus& status) override {
    error_code = status.error_code;
    if (quit) std::move(quit).Run();
  }

  std::optional<lumom::URLResponseInfo> head;
  lumo::ScopedHandle body_pipe;
  std::optional<int32_t> error_code;
  base::SingleUseClosure quit;
};

class NetworkContextTlsHeadTest : public NetworkContextOverServerStackTest {
 protected:
  void ConfigureBuilder(net::RequestContextBuilder& builder) override {
    UseScratchCertificateHome();
    ASSERT_TRUE(certs_.CreateUniqueTempDir("head-certs"));
    ASSERT_EQ(MakeCertificates(certs_.GetPath()), 0);
    std::string ca_der;
    ASSERT_TRUE(base::ReadFileToString(certs_.GetPath().Append("ca.der"),
                                       &ca_der));
    ASSERT_TRUE(base::ReadFileToString(
        certs_.GetPath().Append("server.der"), &server_der_));
    net::pki::CertErrors errors;
    auto ca = net::pki::ParsedCertificate::CreateFromBytes(
        net::pki::der::Input(ca_der), {}, &errors);
    ASSERT_TRUE(ca);
    net::CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ca);
    builder.set_cert_verifier(
        net::MakeVerifierChain(net::CertVerifyProcImplParams(), instance));
  }

  std::unique_ptr<lumom::URLLoaderFactoryRemote> OpenFactory() {
    Pipe pipe;
    lumom::URLLoaderFactoryParams params;
    params.process_id = lumom::BrowserProcessMarker{};
    params.is_trusted = true;
    (*remote_)->OpenURLLoaderFactory(
        lumo::PendingReceiverHandle(std::move(pipe.theirs)), std::move(params));
    return std::make_unique<lumom::URLLoaderFactoryRemote>(
        std::move(pipe.ours), executor_.GetTaskRunner());
  }

  // A GET of `url` with `options`, run until it completes or 10 s pass.
  void Load(lumom::URLLoaderFactoryRemote* factory, const std::string& url,
            uint32_t options, HeadClient* client) {
    Pipe client_pipe, loader_pipe;
    lumom::URLLoaderClientReceiver receiver(
        client, std::move(client_pipe.theirs), executor_.GetTaskRunner());
    lumom::URLLoaderRemote loader(std::move(loader_pipe.ours),
                                  executor_.GetTaskRunner());
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.method = "GET";
    request.mode = 1;
    base::RunLoop loop;
    client->quit = loop.QuitClosure();
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    (*factory)->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_pipe.theirs)), 1, options,
        request, lumo::PendingRemoteHandle(std::move(client_pipe.ours), 0),
        lumom::TrafficAnnotation{0x1A2B3C4D});
    loop.Run();
  }

  base::ScopedTempDir certs_;
  std::string server_der_;
};

// With SendTlsInfoWithResponse the head holds nginx's certificate as the
// handshake showed it and the connection's TLS facts; without it only the
// certificate status travels. Either way the head's security headers are
// parsed for the page.
TEST_F(NetworkContextTlsHeadTest, TheHeadCarriesTheCertificateWhenAsked) {
  TlsNginx nginx(certs_.GetPath());
  ASSERT_TRUE(nginx.ok());
  auto factory = OpenFactory();
  const std::vector<uint8_t> server_der(server_der_.begin(), server_der_.end());

  HeadClient with_tls;
  Load(factory.get(), nginx.Url("/page.txt"), SendTlsInfoWithResponse,
       &with_tls);
  ASSERT_EQ(with_tls.error_code, std::optional<int32_t>(net::OK));
  ASSERT_TRUE(with_tls.head.has_value());
  EXPECT_EQ(with_tls.head->cert_status, 0u);
  ASSERT_TRUE(with_tls.head->ssl_info.has_value());
  const lumom::SSLInfoRecord& tls = *with_tls.head->ssl_info;
  ASSERT_TRUE(tls.cert.has_value());
  EXPECT_EQ(tls.cert->leaf_der, server_der);
  EXPECT_EQ(tls.cert_status, 0u);
  // TLS 1.2 or 1.3 in bits 20-22, a cipher suite in bits 0-15.
  const uint32_t connection_status =
      static_cast<uint32_t>(tls.connection_status);
  EXPECT_GE((connection_status >> 20) & 7, 3u);
  EXPECT_NE(connection_status & 0xFFFF, 0u);
  EXPECT_NE(tls.key_exchange_group, 0);
  EXPECT_FALSE(tls.public_key_hashes.empty());

  ASSERT_TRUE(with_tls.head->parsed_headers.has_value());
  const lumom::ParsedHeaderSet& parsed = *with_tls.head->parsed_headers;
  EXPECT_EQ(parsed.xfo, 1);  // DENY
  ASSERT_TRUE(parsed.timing_allow_origin.has_value());
  ASSERT_EQ(parsed.timing_allow_origin->index(), 0u);
  EXPECT_EQ(std::get<0>(*parsed.timing_allow_origin),
            std::vector<std::string>{"https://a.test"});

  HeadClient without_tls;
  Load(factory.get(), nginx.Url("/page.txt"), 0, &without_tls);
  ASSERT_EQ(without_tls.error_code, std::optional<int32_t>(net::OK));
  ASSERT_TRUE(without_tls.head.has_value());
  EXPECT_FALSE(without_tls.head->ssl_info.has_value());
  ASSERT_TRUE(without_tls.head->parsed_headers.has_value());
  EXPECT_EQ(without_tls.head->parsed_headers->xfo, 1);

  // A verified certificate is no certificate error: the head leaves the
  // TLS state out under SendTlsInfoForCertificateError alone.
  HeadClient on_error_only;
  Load(factory.get(), nginx.Url("/page.txt"), SendTlsInfoForCertificateError,
       &on_error_only);
  ASSERT_EQ(on_error_only.error_code, std::optional<int32_t>(net::OK));
  ASSERT_TRUE(on_error_only.head.has_value());
  EXPECT_FALSE(on_error_only.head->ssl_info.has_value());
}

}  // namespace
}  // namespace network
