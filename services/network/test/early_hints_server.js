// An HTTP/2-only TLS server on 127.0.0.1 for the URL loader's early-hints
// tests. Arguments: certificate and key files (PEM), the port, and a time
// limit in seconds after which it ends by itself. Every stream first gets
// one 103 response with two Link lines and an "X-Hint" line, then a 200
// response whose body is the stream's path.
'use strict';
const fs = require('fs');
const http2 = require('http2');

const [certFile, keyFile, port, limit] = process.argv.slice(2);
const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: false,
});
server.on('stream', (stream, headers) => {
  stream.additionalHeaders({
    ':status': 103,
    'link': ['</a.css>; rel=preload; as=style', '</b.js>; rel=preload; as=script'],
    'x-hint': 'one',
    'content-security-policy': "script-src 'self'",
    'x-frame-options': 'DENY',
  });
  stream.respond({':status': 200, 'content-type': 'text/plain'});
  stream.end(headers[':path']);
});
server.listen(Number(port), '127.0.0.1');
setTimeout(() => process.exit(0), Number(limit || 60) * 1000);
