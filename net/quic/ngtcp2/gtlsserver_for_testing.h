// The HTTP/3 example server of the QUIC library's Debian package, run by
// tests on a free UDP port of 127.0.0.1 with a certificate made at test
// time by the openssl command and signed by a test CA. Tests only.

#ifndef NET_QUIC_NGTCP2_GTLSSERVER_FOR_TESTING_H_
#define NET_QUIC_NGTCP2_GTLSSERVER_FOR_TESTING_H_

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace net::test {

inline constexpr char kGtlsServerPath[] = "/usr/sbin/gtlsserver";

// A test CA and a server certificate it signed for `name`, as files in a
// temporary directory: ca.der, server.key and server.pem.
class QuicTestCertificates {
 public:
  // A server certificate for `name` and any `more_names`.
  bool Make(const std::string& name, const std::vector<std::string>& more_names = {}) {
    if (!dir_.CreateUniqueTempDir()) return false;
    const std::string d = dir_.GetPath().value();
    const std::string ext = d + "/server.ext";
    std::string names = "DNS:" + name;
    for (const std::string& more : more_names) names += ",DNS:" + more;
    if (!base::WriteFile(base::FilePath(ext),
                         "subjectAltName=" + names +
                             "\nextendedKeyUsage=serverAuth\n")) {
      return false;
    }
    const std::string key_options =
        "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    const std::vector<std::string> commands = {
        "openssl req -x509 " + key_options + "-keyout " + d + "/ca.key -out " +
            d + "/ca.pem -days 2 -subj '/CN=QUIC Test CA' "
            "-addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign",
        "openssl req " + key_options + "-keyout " + d + "/server.key -out " + d +
            "/server.csr -subj /CN=" + name,
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " +
            d + "/ca.key -CAcreateserial -days 2 -out " + d +
            "/server.pem -extfile " + ext,
        "openssl x509 -in " + d + "/ca.pem -outform DER -out " + d + "/ca.der",
    };
    for (const std::string& command : commands)
      if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return false;
    return base::ReadFileToString(base::FilePath(d + "/ca.der"), &ca_der_);
  }

  const std::string& ca_der() const { return ca_der_; }
  std::string key_file() const { return dir_.GetPath().value() + "/server.key"; }
  std::string cert_file() const { return dir_.GetPath().value() + "/server.pem"; }

 private:
  base::ScopedTempDir dir_;
  std::string ca_der_;
};

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
inline uint16_t UnusedUdpLoopbackPort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
  EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  close(fd);
  return ntohs(address.sin_port);
}

// Whether `ss` lists a UDP socket bound to 127.0.0.1:`port`.
inline bool UdpPortListed(uint16_t port) {
  const std::string command =
      "ss -Huln 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[256];
  bool listed = false;
  while (fgets(line, sizeof(line), pipe))
    if (std::string(line).find("127.0.0.1:" + std::to_string(port)) !=
        std::string::npos) {
      listed = true;
    }
  pclose(pipe);
  return listed;
}

// gtlsserver in its own process group; its output (the QUIC and HTTP
// events it logs) goes to a file. It dies with the test process and is
// stopped by its pid.
class GtlsServer {
 public:
  GtlsServer() = default;
  GtlsServer(const GtlsServer&) = delete;
  GtlsServer& operator=(const GtlsServer&) = delete;
  ~GtlsServer() { Stop(); }

  // Serves `docroot` with `extra_args` before the positional arguments.
  // Fails the test when the server does not come up within 20 s.
  void Start(const QuicTestCertificates& certs, const std::string& docroot,
             const std::vector<std::string>& extra_args = {}) {
    ASSERT_TRUE(log_dir_.CreateUniqueTempDir());
    log_ = log_dir_.GetPath().Append("gtlsserver.log");
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = UnusedUdpLoopbackPort();
      std::vector<std::string> argv = {kGtlsServerPath, "-d", docroot};
      argv.insert(argv.end(), extra_args.begin(), extra_args.end());
      argv.insert(argv.end(), {"127.0.0.1", std::to_string(port_),
                               certs.key_file(), certs.cert_file()});
      int out = open(log_.value().c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      ASSERT_GE(out, 0);
      base::LaunchOptions options;
      options.descriptor_remaps = {{out, STDOUT_FILENO}, {out, STDERR_FILENO}};
      options.own_process_group = true;
      options.die_with_parent = true;
      process_ = base::LaunchProcess(argv, options);
      close(out);
      ASSERT_TRUE(process_.IsValid()) << "cannot start " << kGtlsServerPath;
      const base::MonotonicTime deadline =
          base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
      while (base::MonotonicNow() < deadline && !HasEnded()) {
        if (UdpPortListed(port_)) return;
        usleep(10 * 1000);
      }
      Stop();
    }
    FAIL() << "gtlsserver did not bind its port; it wrote:\n" << Log();
  }

  void Stop() {
    if (!process_.IsValid()) return;
    kill(-process_.Pid(), SIGKILL);
    // Cleanup: a peer that will not end is left to the test's exit.
    (void)process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                          nullptr);
    process_ = base::Process();
  }

  // Stops the server where it is (its socket keeps what arrives), and
  // lets it go on.
  void Pause() { kill(-process_.Pid(), SIGSTOP); }
  void Resume() { kill(-process_.Pid(), SIGCONT); }

  uint16_t port() const { return port_; }
  std::string Log() const {
    std::string contents;
    // A log that cannot be read shows as empty in the failure message.
    (void)base::ReadFileToString(log_, &contents);
    return contents;
  }

 private:
  bool HasEnded() const {
    siginfo_t info = {};
    return waitid(P_PID, process_.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == process_.Pid();
  }

  base::ScopedTempDir log_dir_;
  base::FilePath log_;
  base::Process process_;
  uint16_t port_ = 0;
};

}  // namespace net::test

#endif  // NET_QUIC_NGTCP2_GTLSSERVER_FOR_TESTING_H_
