// Test-only: Debian's apache2 asking for Basic credentials under /dir/, from
// a temporary configuration on a free 127.0.0.1 port, its password file made
// by the htpasswd tool. Stopped (with its forked workers) when it goes, or
// after 120 s at the latest.

#ifndef SERVICES_NETWORK_TEST_APACHE_BASIC_AUTH_FOR_TESTING_H_
#define SERVICES_NETWORK_TEST_APACHE_BASIC_AUTH_FOR_TESTING_H_

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "gtest/gtest.h"
#include "net/socket/pools/loopback_peer_test_support.h"

namespace network::test {

class ApacheBasicAuthServer {
 public:
  static constexpr char kUser[] = "alice";
  static constexpr char kPassword[] = "wonder land";
  static constexpr char kRealm[] = "Basic Realm";
  // The body of its 401 answers, and of the protected page.
  static constexpr char kChallengePage[] = "who goes there?\n";
  static constexpr char kPage[] = "basic page\n";

  // Fails the test when apache2 cannot be started.
  void Start() {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("apache_basic"));
    const std::string d = dir_.GetPath().value();
    ASSERT_EQ(mkdir((d + "/html").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/html/dir").c_str(), 0755), 0);
    std::ofstream(d + "/html/dir/page") << kPage;
    std::ofstream(d + "/html/challenge.txt") << kChallengePage;
    base::LaunchOptions wait;
    wait.wait_for_exit = true;
    base::Process htpasswd = base::LaunchProcess(
        {net::test::FindProgram("htpasswd"), "-cb", d + "/users", kUser,
         kPassword},
        wait);
    ASSERT_TRUE(htpasswd.IsValid()) << "htpasswd (apache2-utils) is missing";
    ASSERT_EQ(access((d + "/users").c_str(), R_OK), 0);
    // Run as root, apache2 serves as nobody, who must read the tree.
    for (const char* path : {"", "/html", "/html/dir"})
      chmod((d + path).c_str(), 0755);
    for (const char* path : {"/users", "/html/dir/page", "/html/challenge.txt"})
      chmod((d + path).c_str(), 0644);
    const std::string apache = net::test::FindProgram("apache2");
    ASSERT_FALSE(apache.empty()) << "apache2 is missing";
    peer_.StartOnFreePort(
        [&](uint16_t port) {
          WriteConfig(port);
          return std::vector<std::string>{apache, "-f", d + "/httpd.conf",
                                          "-DFOREGROUND"};
        },
        dir_.GetPath().Append("apache2.out"));
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(peer_.port()) + path;
  }

 private:
  void WriteConfig(uint16_t port) {
    const std::string d = dir_.GetPath().value();
    std::ofstream conf(d + "/httpd.conf");
    conf << "ServerRoot " << d << "\nPidFile " << d << "/httpd.pid\n"
         << "Listen 127.0.0.1:" << port << "\nServerName 127.0.0.1\n";
    for (const char* module : {"mpm_event", "authn_core", "authn_file",
                               "authz_core", "authz_user", "auth_basic"}) {
      conf << "LoadModule " << module << "_module /usr/lib/apache2/modules/mod_"
           << module << ".so\n";
    }
    conf << "User nobody\nGroup nogroup\nErrorLog " << d << "/error.log\n"
         << "StartServers 1\nServerLimit 1\nThreadsPerChild 8\n"
         << "MaxRequestWorkers 8\nDocumentRoot " << d << "/html\n"
         << "ErrorDocument 401 /challenge.txt\n"
         << "<Location /dir/>\n  AuthType Basic\n  AuthName \"" << kRealm
         << "\"\n  AuthBasicProvider file\n  AuthUserFile " << d
         << "/users\n  Require valid-user\n</Location>\n";
  }

  base::ScopedTempDir dir_;
  net::test::LoopbackPeer peer_;
};

}  // namespace network::test

#endif  // SERVICES_NETWORK_TEST_APACHE_BASIC_AUTH_FOR_TESTING_H_
