// An HTTP/2 server over TLS (ALPN h2) on 127.0.0.1 for the session's
// ALTSVC test. Arguments: certificate and key files (PEM). Prints its port.
// It answers one request with 200, announcing h2=":9443" on the request's
// stream first; once the stream is closed it sends two ALTSVC frames on
// stream 0, one for https://127.0.0.1 (h2=":8443") and one for the
// cleartext origin http://127.0.0.1 (h2=":7443"), then GOAWAY. Exits 1 at
// the first protocol error; the test stops it otherwise.
'use strict';
const fs = require('fs');
const http2 = require('http2');

const [certFile, keyFile] = process.argv.slice(2);

function fail(what, error) {
  console.error(what, error && error.code, error && error.message);
  process.exit(1);
}

const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: false,
});
server.on('sessionError', (e) => fail('session error', e));
server.on('session', (session) => {
  session.on('error', (e) => fail('session error', e));
  session.on('frameError', (type, code) => fail('frame error ' + type, {code}));
});
server.on('stream', (stream) => {
  const session = stream.session;  // gone from the stream once it closes
  stream.on('error', (e) => fail('stream error', e));
  session.altsvc('h2=":9443"', stream.id);
  stream.respond({':status': 200});
  stream.end('ok');
  stream.on('close', () => {
    session.altsvc('h2=":8443"; ma=60', 'https://127.0.0.1');
    session.altsvc('h2=":7443"', 'http://127.0.0.1');
    session.goaway(0, stream.id, Buffer.from('done'));
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
// A bound on a hung exchange: the test itself fails long before this.
setTimeout(() => fail('no client'), 60000).unref();
