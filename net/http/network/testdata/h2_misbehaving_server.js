// A TLS server on 127.0.0.1 that misbehaves the way a mode names, for the
// transaction's HTTP/2 tests. Arguments: certificate and key files (PEM)
// and the mode. Prints its port, then serves until its standard input
// closes. Bodies of the requests it answers say what it saw so far.
//
// "http11-required": offers h2 and http/1.1. Every HTTP/2 stream is reset
//   with HTTP_1_1_REQUIRED; an HTTP/1.1 request is answered with
//   "h1 requests=R resets=S connections=C". After 10 resets it answers
//   over HTTP/2 with "h2 after S resets", so that a client which never
//   falls back ends with a wrong answer instead of running on.
// "die-on-stream-N": HTTP/2 only. The Nth stream of every connection finds
//   the connection cut without a word, as by a server that died; the
//   others are answered with "connection C stream K". "/connections"
//   answers how many connections were accepted.
'use strict';
const fs = require('fs');
const http2 = require('http2');

const [certFile, keyFile, mode] = process.argv.slice(2);
const tls = {cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile)};
let connections = 0;

function http11Required() {
  let resets = 0;
  let h1Requests = 0;
  const server = http2.createSecureServer({...tls, allowHTTP1: true},
      (request, response) => {
        if (request.httpVersionMajor === 2 && resets < 10) {
          ++resets;
          request.stream.close(http2.constants.NGHTTP2_HTTP_1_1_REQUIRED);
          return;
        }
        if (request.httpVersionMajor === 2) {
          response.end(`h2 after ${resets} resets`);
          return;
        }
        ++h1Requests;
        response.end(`h1 requests=${h1Requests} resets=${resets} ` +
                     `connections=${connections}`);
      });
  server.on('secureConnection', () => ++connections);
  return server;
}

function dieOnStream(n) {
  const server = http2.createSecureServer({...tls, allowHTTP1: false});
  // The TLS sockets themselves: closing one says nothing, where closing
  // the HTTP/2 session would send a GOAWAY first.
  const sockets = [];
  server.on('secureConnection', (socket) => {
    sockets.push(socket);
    socket.number = ++connections;
  });
  server.on('stream', (stream, headers) => {
    const session = stream.session;
    if (headers[':path'] === '/connections') {
      stream.respond({':status': 200});
      stream.end(String(connections));
      return;
    }
    const number = session.socket.number;
    session.streamCount = (session.streamCount || 0) + 1;
    if (session.streamCount === n) {
      // Cut once the client has acknowledged the server's settings: it
      // then has nothing more to send, and sees the end of the stream
      // rather than a reset.
      const die = () => sockets[number - 1].destroy();
      if (session.pendingSettingsAck) {
        session.once('localSettings', die);
      } else {
        die();
      }
      return;
    }
    stream.respond({':status': 200});
    stream.end(`connection ${number} stream ${session.streamCount}`);
  });
  return server;
}

const dieMatch = /^die-on-stream-(\d+)$/.exec(mode || '');
const server = mode === 'http11-required' ? http11Required()
    : dieMatch ? dieOnStream(Number(dieMatch[1]))
    : null;
if (!server) {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
