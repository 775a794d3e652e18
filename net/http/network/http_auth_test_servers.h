// Real HTTP servers with password authentication for the transaction's
// tests, each started from a temporary configuration on 127.0.0.1 and
// stopped (its access log then complete) before the test reads the log:
//   - apache2 with Basic (an htpasswd file) under /dir/ and Digest MD5 (an
//     htdigest file) under /digest/; its 401 pages are 5,000 bytes long so
//     that draining one takes several reads;
//   - lighttpd with Digest SHA-256 under /dir/.
// Each access-log line is "client-port keep-alive-index status request",
// so requests with the same client port came on one connection.

#ifndef NET_HTTP_NETWORK_HTTP_AUTH_TEST_SERVERS_H_
#define NET_HTTP_NETWORK_HTTP_AUTH_TEST_SERVERS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "net/http/network/http_network_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net::test {

// Writes the htdigest line user:realm:H(user:realm:password) to `path`,
// with python3's hashlib as the hash (`hash` "md5" or "sha256"), so that
// the servers' files do not depend on the hashing under test.
inline void WriteHtdigest(const fs::path& path, const std::string& user,
                          const std::string& realm, const std::string& password,
                          const std::string& hash) {
  base::LaunchOptions wait;
  wait.wait_for_exit = true;
  base::LaunchProcess(
      {ZV_PYTHON3, "-c",
       "import hashlib, sys\n"
       "path, user, realm, password, kind = sys.argv[1:]\n"
       "digest = hashlib.new(kind, f'{user}:{realm}:{password}'.encode())\n"
       "open(path, 'w').write(f'{user}:{realm}:{digest.hexdigest()}\\n')\n",
       path.string(), user, realm, password, hash},
      wait);
}

// The lines of a text file.
inline std::vector<std::string> FileLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first field of an access-log line: the client's port.
inline std::string ClientPortOf(const std::string& line) {
  return line.substr(0, line.find(' '));
}

// Whether something accepts connections on 127.0.0.1:`port`.
inline bool LoopbackPortAccepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok =
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// apache2 in the foreground. apache2 binds its own port, so a free one is
// picked and the server is waited for (at most 10 s) until its pid file
// names it and the port accepts; a port taken in between makes it exit,
// and another port is tried.
class ApacheAuthServer {
 public:
  static constexpr char kBasicUser[] = "alice";
  static constexpr char kBasicPassword[] = "wonder land";
  static constexpr char kBasicRealm[] = "Basic Realm";
  static constexpr char kDigestUser[] = "bob";
  static constexpr char kDigestPassword[] = "builder";
  static constexpr char kDigestRealm[] = "Digest Realm";
  static constexpr size_t kErrorPageSize = 5000;

  ApacheAuthServer() : dir_(ScratchDir("apache2")) {
    fs::create_directories(dir_ / "html" / "dir");
    fs::create_directories(dir_ / "html" / "digest");
    std::ofstream(dir_ / "html" / "dir" / "index.html") << "basic index\n";
    std::ofstream(dir_ / "html" / "dir" / "page") << "basic page\n";
    std::ofstream(dir_ / "html" / "digest" / "index.html") << "digest index\n";
    std::ofstream(dir_ / "html" / "err401.html")
        << std::string(kErrorPageSize, 'u');
    // The htpasswd file comes from the htpasswd tool itself.
    base::LaunchOptions wait;
    wait.wait_for_exit = true;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    wait.descriptor_remaps = {{null_fd, 2}};
    base::LaunchProcess({"htpasswd", "-cb", (dir_ / "users.htpasswd").string(),
                         kBasicUser, kBasicPassword},
                        wait);
    close(null_fd);
    WriteHtdigest(dir_ / "users.htdigest", kDigestUser, kDigestRealm,
                  kDigestPassword, "md5");
    // Run as root, apache2 serves as nobody, who must read the tree.
    fs::permissions(dir_, fs::perms::all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      fs::permissions(entry.path(),
                      entry.is_directory()
                          ? fs::perms::all
                          : fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::others_read,
                      fs::perm_options::add);
    }
    for (int attempt = 0; attempt < 3 && !ok(); ++attempt) Launch();
  }
  ~ApacheAuthServer() {
    // Nobody reads the log any more: no need to wait for a graceful stop.
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  bool ok() const { return process_.IsValid() && ready_; }
  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Stops the server gracefully (requests in progress end and are logged)
  // and returns the access log. Idle client connections make the stop
  // wait for their keep-alive time-out: the caller closes them first.
  std::vector<std::string> StopAndReadAccessLog() {
    Stop();
    return FileLines(dir_ / "access.log");
  }

 private:
  void Launch() {
    port_ = UnusedLoopbackPort();
    const std::string d = dir_.string();
    const std::string modules = "/usr/lib/apache2/modules/";
    std::ofstream conf(dir_ / "httpd.conf");
    conf << "ServerRoot " << d << "\nPidFile " << d << "/httpd.pid\n"
         << "Listen 127.0.0.1:" << port_ << "\nServerName 127.0.0.1\n";
    for (const char* module :
         {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
          "auth_basic", "auth_digest", "dir"}) {
      conf << "LoadModule " << module << "_module " << modules << "mod_"
           << module << ".so\n";
    }
    conf << "User nobody\nGroup nogroup\n"
         << "ErrorLog " << d << "/error.log\n"
         << "LogFormat \"%{remote}p %k %>s %r\" conn\n"
         << "CustomLog " << d << "/access.log conn\n"
         << "KeepAlive On\nKeepAliveTimeout 30\n"
         << "StartServers 1\nServerLimit 1\nThreadsPerChild 16\n"
         << "MaxRequestWorkers 16\nGracefulShutdownTimeout 5\n"
         << "DocumentRoot " << d << "/html\nDirectoryIndex index.html\n"
         << "ErrorDocument 401 /err401.html\n"
         << "<Location /dir/>\n  AuthType Basic\n  AuthName \"" << kBasicRealm
         << "\"\n  AuthBasicProvider file\n  AuthUserFile " << d
         << "/users.htpasswd\n  Require valid-user\n</Location>\n"
         << "<Location /digest/>\n  AuthType Digest\n  AuthName \""
         << kDigestRealm << "\"\n  AuthDigestProvider file\n  AuthUserFile "
         << d << "/users.htdigest\n  Require valid-user\n</Location>\n";
    conf.close();
    base::LaunchOptions options;
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"apache2", "-f", (dir_ / "httpd.conf").string(), "-DFOREGROUND"},
        options);
    if (!process_.IsValid()) return;
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
    while (base::MonotonicNow() < deadline) {
      // apache2 writes its pid file once it holds its port, so another
      // program that took the port in between is not mistaken for it.
      if (PidFileNamesServer() && LoopbackPortAccepts(port_)) {
        ready_ = true;
        return;
      }
      int exit_code = 0;
      if (process_.WaitForExitWithTimeout(base::TimeDelta::FromMilliseconds(20),
                                          &exit_code)) {
        break;  // It could not start, probably for the port.
      }
    }
    Stop();
  }

  bool PidFileNamesServer() const {
    std::ifstream pid_file(dir_ / "httpd.pid");
    int pid = 0;
    return (pid_file >> pid) && pid == process_.Pid();
  }

  void Stop() {
    if (!process_.IsValid()) return;
    // SIGWINCH is apache2's graceful stop.
    kill(process_.Pid(), SIGWINCH);
    int exit_code = 0;
    if (!process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10),
                                         &exit_code))
      // Cleanup: a peer that will not end is left to the test's exit.
      (void)process_.Terminate(0, /*wait=*/true);
    process_ = base::Process();
    ready_ = false;
  }

  fs::path dir_;
  uint16_t port_ = 0;
  base::Process process_;
  bool ready_ = false;
};

// lighttpd in the foreground with Digest SHA-256 under /dir/. It takes
// the listening socket over as a socket-activated service, so it is
// bound before the server starts and connections wait in the backlog.
class LighttpdDigestServer {
 public:
  static constexpr char kUser[] = "carol";
  static constexpr char kPassword[] = "s3cret";
  static constexpr char kRealm[] = "SHA Realm";

  LighttpdDigestServer() : dir_(ScratchDir("lighttpd")) {
    fs::create_directories(dir_ / "html" / "dir");
    std::ofstream(dir_ / "html" / "dir" / "page") << "sha page\n";
    // A SHA-256 realm's file holds SHA-256 of user:realm:password.
    WriteHtdigest(dir_ / "users.htdigest", kUser, kRealm, kPassword, "sha256");
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "lighttpd.conf");
    conf << "server.document-root = \"" << d << "/html\"\n"
         << "server.bind = \"127.0.0.1\"\nserver.port = " << listener_.port()
         << "\nserver.systemd-socket-activation = \"enable\"\n"
         << "server.errorlog = \"" << d << "/error.log\"\n"
         << "server.modules = (\"mod_auth\", \"mod_authn_file\", "
            "\"mod_accesslog\")\n"
         << "accesslog.filename = \"" << d << "/access.log\"\n"
         << "accesslog.format = \"%{remote}p %k %>s %r\"\n"
         << "auth.backend = \"htdigest\"\n"
         << "auth.backend.htdigest.userfile = \"" << d << "/users.htdigest\"\n"
         << "auth.require = ( \"/dir/\" => ( \"method\" => \"digest\", "
            "\"algorithm\" => \"SHA-256\", \"realm\" => \""
         << kRealm << "\", \"require\" => \"valid-user\" ) )\n";
    conf.close();
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["LISTEN_FDS"] = "1";
    options.die_with_parent = true;
    // LISTEN_PID must name lighttpd itself: the shell's pid, kept by exec.
    process_ = base::LaunchProcess(
        {"/bin/sh", "-c", "LISTEN_PID=$$ exec lighttpd -D -f \"$0\"",
         (dir_ / "lighttpd.conf").string()},
        options);
  }
  ~LighttpdDigestServer() {
    Stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  // lighttpd writes its access log out when it stops.
  std::vector<std::string> StopAndReadAccessLog() {
    Stop();
    return FileLines(dir_ / "access.log");
  }

 private:
  void Stop() {
    if (!process_.IsValid()) return;
    // Cleanup: a peer that will not end is left to the test's exit.
    (void)process_.Terminate(0, /*wait=*/true);
    process_ = base::Process();
  }

  LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

}  // namespace net::test

#endif  // NET_HTTP_NETWORK_HTTP_AUTH_TEST_SERVERS_H_
