// An HTTP peer for the endpoint-fetch tests: a node server on an OS-chosen
// port that stands for a browser's debugging endpoint. Its port is the
// first line it prints.
//
//   /json/version   200 with a version document (503 for the first
//                   "?fail=N" requests)
//   /json/list      200 with a list of one page target
//   /missing        404 with a body
//   /silent         accepts and never answers
//   /chunked        200 with a chunked body
//   /empty          200 with an empty body
//   /object         200 with a JSON object
//   /ua             200 with the request's user agent
//   /headers        200 with the request's header lines as sent
//   /gzip           200 with a gzip-encoded JSON object
//   /redirect       302 to /json/version

#ifndef WEBDRIVER_NET_HTTP_PEER_FOR_TESTING_H_
#define WEBDRIVER_NET_HTTP_PEER_FOR_TESTING_H_

namespace webdriver {

inline constexpr char kHttpPeerScript[] = R"JS(
const http = require('http');
let failures = 0;
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const send = (status, body) => { res.writeHead(status); res.end(body); };
  if (url.pathname === '/json/version') {
    const fail = Number(url.searchParams.get('fail') || process.argv[1] || 0);
    if (failures < fail) { failures++; return send(503, 'starting'); }
    return send(200, JSON.stringify({
      Browser: 'Vellum/131.0.6778.0',
      webSocketDebuggerUrl: 'ws://127.0.0.1/dizirire/browser/x',
      'WebKit-Version': '537.36 (@1)'}));
  }
  if (url.pathname === '/json/list')
    return send(200, '[{"id":"T1","type":"page","url":"about:blank",' +
                     '"webSocketDebuggerUrl":"ws://h/p"}]');
  if (url.pathname === '/missing') return send(404, 'no such thing');
  if (url.pathname === '/silent') return;
  if (url.pathname === '/chunked') {
    res.writeHead(200);
    res.write('{"a":');
    setTimeout(() => res.end('1}'), 20);
    return;
  }
  if (url.pathname === '/empty') return send(200, '');
  if (url.pathname === '/object') return send(200, '{"not":"a list"}');
  if (url.pathname === '/ua') return send(200, req.headers['user-agent']);
  if (url.pathname === '/headers') {
    const lines = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2)
      lines.push(req.rawHeaders[i] + ': ' + req.rawHeaders[i + 1]);
    return send(200, lines.join('\n'));
  }
  if (url.pathname === '/gzip') {
    res.writeHead(200, {'Content-Encoding': 'gzip'});
    return res.end(require('zlib').gzipSync('{"packed":true}'));
  }
  if (url.pathname === '/redirect') {
    res.writeHead(302, {Location: '/json/version'});
    return res.end('moved');
  }
  send(500, 'unknown');
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)JS";

}  // namespace webdriver

#endif  // WEBDRIVER_NET_HTTP_PEER_FOR_TESTING_H_
