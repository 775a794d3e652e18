// Test-only helpers of the TLS tests: the keys and certificates that
// testdata/make_tls_test_files.sh makes with the openssl command, a TLS
// server run by that command on 127.0.0.1, and a client key that signs
// with the library's EVP functions and answers from a posted task.

#ifndef NET_SSL_SSL_TEST_SUPPORT_H_
#define NET_SSL_SSL_TEST_SUPPORT_H_

#include <fcntl.h>
#include <openssl/bytestring.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_test_files.h"
#include "net/cert/x509_certificate.h"
#include "net/ssl/ssl_private_key.h"

namespace net::test {

// Made once per version of the script, as the certificate tests do.
inline const std::filesystem::path& TlsTestFilesDir() {
  static const std::filesystem::path dir = [] {
    namespace fs = std::filesystem;
    const fs::path script =
        fs::path(ZV_TLS_TESTDATA_DIR) / "make_tls_test_files.sh";
    const fs::path cache = ZV_TLS_TEST_FILES_CACHE;
    const fs::path final_dir =
        cache /
        std::to_string(std::hash<std::string>{}(ReadFileOrEmpty(script)));
    if (fs::exists(final_dir / "done")) return final_dir;
    fs::create_directories(cache);
    const fs::path staging = cache / ("staging-" + std::to_string(getpid()));
    fs::remove_all(staging);
    const std::string command = "sh '" + script.string() + "' '" +
                                staging.string() + "' 2>'" +
                                (cache / "make_tls_test_files.log").string() +
                                "'";
    if (std::system(command.c_str()) != 0) return fs::path();
    std::ofstream(staging / "done") << "ok\n";
    std::error_code error;
    fs::rename(staging, final_dir, error);
    if (error) fs::remove_all(staging);  // another process won the race
    return final_dir;
  }();
  return dir;
}

inline std::string TlsTestFile(const std::string& name) {
  return (TlsTestFilesDir() / name).string();
}

inline X509CertificateRef TlsTestCertificate(const std::string& der_name) {
  std::string der = ReadFileOrEmpty(TlsTestFilesDir() / der_name);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(der.data()),
                                 der.size());
  std::span<const uint8_t> chain[] = {bytes};
  return X509Certificate::CreateFromDERCertChain(chain);
}

// `openssl s_server` on 127.0.0.1 and a port of its choosing, stopped on
// destruction.
class OpensslServer {
 public:
  // Null when the server did not report its port within ten seconds.
  static std::unique_ptr<OpensslServer> Start(std::vector<std::string> args) {
    std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                     "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartCommand(std::move(argv), "ACCEPT 127.0.0.1:");
  }

  // Any program that prints `marker` followed by its port.
  static std::unique_ptr<OpensslServer> StartCommand(
      std::vector<std::string> argv, std::string marker) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    // A standard input that stays open: the server ends at its end.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return nullptr;
    base::LaunchOptions options;
    options.descriptor_remaps = {{fds[1], STDOUT_FILENO},
                                 {input[0], STDIN_FILENO}};
    options.die_with_parent = true;
    auto server = std::unique_ptr<OpensslServer>(new OpensslServer());
    server->process_ = base::LaunchProcess(argv, options);
    close(fds[1]);
    close(input[0]);
    server->stdin_fd_ = input[1];
    server->stdout_fd_ = fds[0];
    server->marker_ = std::move(marker);
    if (!server->process_.IsValid() || !server->ReadPort()) return nullptr;
    return server;
  }

  ~OpensslServer() {
    // A destructor has nobody to tell; a server that will not end is left
    // to the test process's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stdin_fd_ >= 0) close(stdin_fd_);
  }

  uint16_t port() const { return port_; }
  // Feeds the server's standard input: s_server takes a line "R" as the
  // command to renegotiate asking for a client certificate, and sends any
  // other bytes to the client.
  [[nodiscard]] bool WriteInput(std::string_view text) {
    return write(stdin_fd_, text.data(), text.size()) ==
           static_cast<ssize_t>(text.size());
  }
  // Waits at most `timeout_ms` for more output; true when some came.
  bool AwaitOutput(int timeout_ms) { return DrainOutput(timeout_ms); }
  // What the server printed so far (its session and handshake notes).
  std::string Output() {
    // Whether more came or not, the output so far is the answer.
    (void)DrainOutput(0);
    return output_;
  }

 private:
  OpensslServer() = default;

  // Reads what is there, waiting at most `timeout_ms` for the first bytes.
  [[nodiscard]] bool DrainOutput(int timeout_ms) {
    pollfd pfd{stdout_fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(stdout_fd_, buf, sizeof(buf));
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  [[nodiscard]] bool ReadPort() {
    for (int i = 0; i < 100; ++i) {
      size_t at = output_.find(marker_);
      size_t end = at == std::string::npos ? at : output_.find('\n', at);
      if (end != std::string::npos) {
        port_ = static_cast<uint16_t>(
            std::atoi(output_.c_str() + at + marker_.size()));
        return port_ != 0;
      }
      if (!DrainOutput(10000)) return false;
    }
    return false;
  }

  base::Process process_;
  std::string marker_;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  std::string output_;
  uint16_t port_ = 0;
};

// A client key in PKCS#8 DER that signs asynchronously.
class TestSSLPrivateKey : public SSLPrivateKey {
 public:
  static std::shared_ptr<TestSSLPrivateKey> FromPkcs8File(
      const std::string& path) {
    std::string der = ReadFileOrEmpty(path);
    CBS cbs;
    CBS_init(&cbs, reinterpret_cast<const uint8_t*>(der.data()), der.size());
    bssl::UniquePtr<EVP_PKEY> key(EVP_parse_private_key(&cbs));
    if (!key) return nullptr;
    return std::make_shared<TestSSLPrivateKey>(std::move(key));
  }

  explicit TestSSLPrivateKey(bssl::UniquePtr<EVP_PKEY> key)
      : key_(std::move(key)) {}

  std::vector<uint16_t> GetAlgorithmPreferences() override {
    if (EVP_PKEY_id(key_.get()) == EVP_PKEY_RSA)
      return {SSL_SIGN_RSA_PSS_RSAE_SHA256, SSL_SIGN_RSA_PKCS1_SHA256};
    return {SSL_SIGN_ECDSA_SECP256R1_SHA256};
  }
  std::string GetProviderName() override { return "test key"; }

  void Sign(uint16_t algorithm, std::span<const uint8_t> input,
            SignCallback callback) override {
    ++sign_count_;
    last_algorithm_ = algorithm;
    std::vector<uint8_t> signature;
    const int error = SignNow(algorithm, input, &signature) ? OK
                                                            : ERR_FAILED;
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](SignCallback callback, int error,
                          std::vector<uint8_t> signature) {
                         std::move(callback).Run(error, std::move(signature));
                       },
                       std::move(callback), error, std::move(signature)));
  }

  int sign_count() const { return sign_count_; }
  uint16_t last_algorithm() const { return last_algorithm_; }

 private:
  [[nodiscard]] bool SignNow(uint16_t algorithm, std::span<const uint8_t> input,
                             std::vector<uint8_t>* signature) {
    const EVP_MD* md = SSL_get_signature_algorithm_digest(algorithm);
    bssl::ScopedEVP_MD_CTX ctx;
    EVP_PKEY_CTX* pctx = nullptr;
    if (!EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key_.get()))
      return false;
    if (SSL_is_signature_algorithm_rsa_pss(algorithm) &&
        (!EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) ||
         !EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, -1))) {
      return false;
    }
    size_t len = 0;
    if (!EVP_DigestSign(ctx.get(), nullptr, &len, input.data(), input.size()))
      return false;
    signature->resize(len);
    if (!EVP_DigestSign(ctx.get(), signature->data(), &len, input.data(),
                        input.size())) {
      return false;
    }
    signature->resize(len);
    return true;
  }

  bssl::UniquePtr<EVP_PKEY> key_;
  int sign_count_ = 0;
  uint16_t last_algorithm_ = 0;
};

}  // namespace net::test

#endif  // NET_SSL_SSL_TEST_SUPPORT_H_
