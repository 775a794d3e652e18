// An HTTPS proxy speaking only HTTP/2 on 127.0.0.1 that answers CONNECT.
// Arguments: port, certificate and key files (PEM), a log file, and
// "open" or "basic". For "basic" a CONNECT without the credentials
// tunnel:secret gets a 407 with a Basic challenge. Every CONNECT appends
// "session=N target=HOST:PORT status=S" to the log, N counting the TLS
// connections. A granted CONNECT is piped to the target on loopback.
'use strict';
const fs = require('fs');
const http2 = require('http2');
const net = require('net');

const [port, certFile, keyFile, logFile, mode] = process.argv.slice(2);
const expected = 'Basic ' + Buffer.from('tunnel:secret').toString('base64');
let sessions = 0;
const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: false,
});
server.on('session', (session) => {
  session.number = ++sessions;
});
server.on('stream', (stream, headers) => {
  const log = (status) => fs.appendFileSync(logFile,
      `session=${stream.session.number} target=${headers[':authority']} ` +
      `status=${status}\n`);
  if (headers[':method'] !== 'CONNECT') {
    log(405);
    stream.respond({':status': 405});
    stream.end();
    return;
  }
  if (mode === 'basic' && headers['proxy-authorization'] !== expected) {
    log(407);
    stream.respond({':status': 407,
                    'proxy-authenticate': 'Basic realm="h2proxy"',
                    'x-proxy-detail': 'dropped by the client'});
    stream.end();
    return;
  }
  const [host, targetPort] = headers[':authority'].split(':');
  if (host !== '127.0.0.1') {
    log(403);
    stream.respond({':status': 403});
    stream.end();
    return;
  }
  const upstream = net.connect(Number(targetPort), host, () => {
    log(200);
    stream.respond({':status': 200});
    upstream.pipe(stream);
    stream.pipe(upstream);
  });
  upstream.on('error', () => stream.close(http2.constants.NGHTTP2_CONNECT_ERROR));
  stream.on('error', () => upstream.destroy());
});
server.listen(Number(port), '127.0.0.1');
