// What the HTTP/2 tests over TLS to a loopback peer share: a scratch home
// for the certificate database, the test certificates made by openssl, and
// a verifier that trusts their test CA. Tests only.

#ifndef NET_SPDY_TLS_PEER_TEST_UTIL_H_
#define NET_SPDY_TLS_PEER_TEST_UTIL_H_

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/socket/pools/loopback_peer_test_support.h"

namespace net::test {

// The verifier chain opens the user's certificate database on first use:
// it finds an empty one in a scratch HOME instead of the user's. Made once
// per process, before the first verifier.
// The directory goes when the process exits (not when a child forked
// from it does).
inline void UseScratchCertificateHome() {
  static base::ScopedTempDir* const dir = [] {
    auto* made = new base::ScopedTempDir();
    if (!made->CreateUniqueTempDir("h2-tls-home")) return made;
    const base::FilePath xdg = made->GetPath().Append("xdg");
    mkdir(xdg.value().c_str(), 0700);
    setenv("HOME", made->GetPath().value().c_str(), 1);
    setenv("XDG_DATA_HOME", xdg.value().c_str(), 1);
    static const pid_t owner = getpid();
    atexit([] {
      if (getpid() == owner) (void)dir->Delete();
    });
    return made;
  }();
  (void)dir;
}

// Runs `argv` to its end (30 s at most), its output into `output`.
inline void RunToFile(const std::vector<std::string>& argv,
                      const base::FilePath& output) {
  int out = open(output.value().c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  base::LaunchOptions options;
  options.descriptor_remaps = {{out, STDOUT_FILENO}};
  base::Process process = base::LaunchProcess(argv, options);
  close(out);
  ASSERT_TRUE(process.IsValid()) << argv[0];
  int exit_code = -1;
  ASSERT_TRUE(process.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                             &exit_code));
  ASSERT_EQ(0, exit_code) << argv[0];
}

// Makes the test CA and the certificates for 127.0.0.1 it signed in
// `dir`/certs (see make_https_proxy_certs.sh), and a verifier chain that
// trusts that CA. The caller starts the thread pool the verifier needs.
inline void MakeTestCertificatesAndVerifier(
    const base::FilePath& dir, std::unique_ptr<CertVerifier>* verifier) {
  UseScratchCertificateHome();
  const base::FilePath certs = dir.Append("certs");
  ASSERT_EQ(0, mkdir(certs.value().c_str(), 0755));
  ASSERT_NO_FATAL_FAILURE(RunToFile(
      {"sh", ZV_POOLS_TESTDATA_DIR "/make_https_proxy_certs.sh", certs.value()},
      dir.Append("certs.out")));
  const std::string ca_der = ReadOrEmpty(certs.Append("ca.der"));
  pki::CertErrors errors;
  auto ca = pki::ParsedCertificate::CreateFromBytes(pki::der::Input(ca_der),
                                                    {}, &errors);
  ASSERT_TRUE(ca) << "the test CA does not parse";
  CertVerifyProcInstanceParams instance;
  instance.additional_trust_anchors.push_back(ca);
  *verifier = MakeVerifierChain(CertVerifyProcImplParams(), instance);
}

}  // namespace net::test

#endif  // NET_SPDY_TLS_PEER_TEST_UTIL_H_
