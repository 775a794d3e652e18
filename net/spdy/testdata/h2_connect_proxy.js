// An HTTPS proxy speaking only HTTP/2 on 127.0.0.1 that answers CONNECT.
// Arguments: port, certificate and key files (PEM), a log file, and a mode.
// "open" grants every CONNECT; for "basic" a CONNECT without the
// credentials tunnel:secret gets a 407 with a Basic challenge. The other
// modes shape the first CONNECT only (later ones are granted):
//   "status-N"   answers with status N;
//   "reset"      resets the stream with CONNECT_ERROR before answering;
//   "ten-bytes"  answers 200, then sends "0123456789" once the client has
//                sent something;
//   "half-close" answers 200 and "bye" with END_STREAM, reading nothing
//                (so the client's window stays shut) until that is out;
//                then logs "received=B" when the client's END_STREAM comes.
// Every CONNECT appends "session=N target=HOST:PORT status=S" to the log,
// N counting the TLS connections. A granted CONNECT is piped to the target
// on loopback.
'use strict';
const fs = require('fs');
const http2 = require('http2');
const net = require('net');

const [port, certFile, keyFile, logFile, mode] = process.argv.slice(2);
const expected = 'Basic ' + Buffer.from('tunnel:secret').toString('base64');
let sessions = 0;
let connects = 0;
const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: false,
});
server.on('session', (session) => {
  session.number = ++sessions;
});
server.on('stream', (stream, headers) => {
  // A stream closed with an error code, by either side, emits 'error'; the
  // proxy serves on, and the session keeps its other streams.
  stream.on('error', () => {});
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
  if (connects++ === 0 && shapeFirst(stream, log)) return;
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
// Serves the first CONNECT the way the mode asks; false to grant it.
function shapeFirst(stream, log) {
  if (mode.startsWith('status-')) {
    const status = Number(mode.slice('status-'.length));
    log(status);
    stream.respond({':status': status, 'location': 'https://elsewhere/'});
    stream.end('the proxy\'s own page');
    return true;
  }
  if (mode === 'reset') {
    log('reset');
    stream.close(http2.constants.NGHTTP2_CONNECT_ERROR);
    return true;
  }
  if (mode === 'ten-bytes') {
    log(200);
    stream.respond({':status': 200});
    stream.once('data', () => stream.write('0123456789'));
    return true;
  }
  if (mode === 'half-close') {
    log(200);
    stream.pause();
    stream.respond({':status': 200});
    stream.end('bye', () => {
      let received = 0;
      stream.on('data', (chunk) => { received += chunk.length; });
      stream.on('end', () => fs.appendFileSync(logFile,
          `received=${received}\n`));
      stream.resume();
    });
    return true;
  }
  return false;
}
server.listen(Number(port), '127.0.0.1');
