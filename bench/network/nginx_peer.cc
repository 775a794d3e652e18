/*
 * Writes a self-contained nginx configuration into the scratch directory, starts nginx on it and
 * waits until the loopback port accepts connections.
 */
#include "bench/network/nginx_peer.h"

namespace bench {

bool StartNginx(const ScratchDir& dir, uint16_t port, PeerProcess* nginx) {
  const std::string& d = dir.path();
  // With the daemon and master process off, nginx stays the one process started here. The high
  // keepalive_requests lets thousands of fetches, such as 5000 in a service-road round, share a
  // connection.
  const std::string conf =
      "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\n"
      "error_log " + d + "/error.log warn;\n"
      "events { worker_connections 64; }\n"
      "http {\n  access_log off;\n"
      "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d +
      "/proxy;\n  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " +
      d + "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n"
      "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
      "  sendfile on;\n"
      "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n"
      "    root " + d + ";\n  }\n}\n";
  if (!dir.Write("nginx.conf", conf)) return false;
  return nginx->Start({"nginx", "-p", d, "-c", d + "/nginx.conf"},
                      d + "/nginx.out") &&
         WaitForTcpPort(port);
}

}  // namespace bench
