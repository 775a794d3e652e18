// nginx on 127.0.0.1 from a temporary configuration, answering the
// registration and refresh endpoints of the device-bound-session tests.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_NGINX_FOR_TESTING_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_NGINX_FOR_TESTING_H_

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "net/http/loopback_listener_test_support.h"
#include "url/canonical_url.h"

namespace net::device_bound_sessions::test {

namespace fs = std::filesystem;

// JSON of session instructions, cut into three raw literals that the compiler joins. The
// constructor searches this text for "/refresh" and for "Path=/", so both must stay in it: if find
// came back empty, replace would throw std::out_of_range.
constexpr char kInstructions[] =
    R"({"session_identifier": "s1", "refresh_url": "/refresh",)"
    R"( "scope": {"include_site": false},)"
    R"( "credentials": [{"type": "cookie", "name": "auth", "attributes": "Path=/"}]})";

// nginx answering the registration and refresh endpoints of the tests. The
// access log keeps each request with its session headers.
class SessionNginx {
 public:
  // The process id in the directory name keeps test processes that run side by side apart, but two
  // instances in one process would share the directory. listener_ is declared ahead of dir_ and
  // process_, so its port is known by the time the body writes the configuration.
  SessionNginx() : dir_(fs::temp_directory_path() / ("dbsc-nginx-" + std::to_string(getpid()))) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::create_directories(dir_ / "html" / ".well-known");
    std::ofstream(dir_ / "html" / ".well-known" / "device-bound-sessions") << "{}";
    const std::string d = dir_.string();
    std::string json = kInstructions;
    std::string escaped;
    // The JSON ends up inside a double-quoted nginx string, so each quote gets a backslash:
    // {"type" becomes {\"type\".
    for (char c : json) {
      if (c == '"') escaped += '\\';
      escaped += c;
    }
    // The search hits the refresh_url value, and 8 is the length of "/refresh", so that URL
    // becomes "/refresh-renewing" and the rest stays as it was.
    std::string renewing = escaped;
    renewing.replace(renewing.find("/refresh"), 8, "/refresh-renewing");
    std::ofstream conf(dir_ / "nginx.conf");
    // With the daemon off, nginx stays in the foreground, so the process launched below is the one
    // the destructor ends.
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format seen '$request|$http_sec_secure_session_id|"
            "$http_secure_session_response|$http_cookie';\n"
         << "  access_log " << d << "/access.log seen;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type application/json;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    root " << d << "/html;\n"
         << "    location = /reg {\n"
         << "      add_header Set-Cookie \"auth=registered; Path=/\";\n"
         << "      add_header Secure-Session-Challenge '\"other\";id=\"s2\", "
            "\"next\";id=\"s1\"';\n"
         << "      return 200 \"" << escaped << "\";\n    }\n"
         << "    location = /reg-strict {\n"
         << "      return 200 \"" << [&] {
              // The 6 characters of "Path=/" give way to "Path=/; SameSite=Strict", which changes
              // just the cookie attributes of the instructions.
              std::string strict = escaped;
              strict.replace(strict.find("Path=/"), 6, "Path=/; SameSite=Strict");
              return strict;
            }() << "\";\n    }\n"
         // A session whose refreshes answer with fresh instructions.
         << "    location = /reg-renewing {\n"
         << "      add_header Set-Cookie \"auth=registered; Path=/\";\n"
         << "      add_header Secure-Session-Challenge '\"next\";id=\"s1\"';\n"
         << "      return 200 \"" << renewing << "\";\n    }\n"
         << "    location = /refresh-renewing {\n"
         << "      if ($http_secure_session_response = \"\") { return 403; }\n"
         << "      add_header Set-Cookie \"auth=renewed; Path=/\";\n"
         << "      return 200 \"" << renewing << "\";\n    }\n"
         << "    location = /reg-forbidden { return 403 \"go away\"; }\n"
         << "    location = /reg-created-junk { return 201 \"not json\"; }\n"
         << "    location = /reg-empty { return 200 \"\"; }\n"
         << "    location = /reg-broken { return 500; }\n"
         << "    location = /refresh {\n"
         << "      if ($http_secure_session_response = \"\") { return 403; }\n"
         << "      add_header Set-Cookie \"auth=refreshed; Path=/\";\n"
         << "      return 200 \"\";\n    }\n"
         << "    location = /refresh-forbidden { return 403; }\n"
         << "    location = /start {\n"
         << "      add_header Secure-Session-Registration "
            "'(ES256);path=\"/reg\";challenge=\"c1\"';\n"
         << "      return 200 \"start\";\n    }\n"
         << "    location = /page { return 200 \"page\"; }\n"
         << "  }\n}\n";
    // Closing flushes the stream; nginx started before that could read a cut-off configuration.
    conf.close();
    base::LaunchOptions options;
    // nginx takes over listening sockets named by number in its NGINX variable. The listener
    // becomes descriptor 3 in the child, and "3;" names it, so nginx uses that socket for the
    // listen line instead of binding the port again. The three must agree.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  // Ends nginx and waits for it before removing the directory, since nginx keeps its log and
  // temporary files there.
  ~SessionNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Tells that the socket exists and the process was launched, not that nginx accepted its
  // configuration.
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  url::CanonicalURL Url(const std::string& path) const {
    return url::CanonicalURL("http://127.0.0.1:" + std::to_string(listener_.port()) +
                             path);
  }
  // nginx writes a line after the response went out: wait for `lines`.
  std::vector<std::string> AccessLog(size_t lines) const {
    // The wait is bounded: after ten seconds the lines read so far are returned, so the result can
    // be shorter than asked for, and it can also be longer. Callers check the size.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // Each round opens the log afresh and reads it from the start, so no position has to be kept
      // between rounds.
      std::ifstream log(dir_ / "access.log");
      std::vector<std::string> read;
      for (std::string line; std::getline(log, line);) read.push_back(line);
      if (read.size() >= lines || std::chrono::steady_clock::now() > deadline)
        return read;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  net::test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

}  // namespace net::device_bound_sessions::test

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_NGINX_FOR_TESTING_H_
