// A cleartext HTTP/2 server on 127.0.0.1 for the session test. Prints its
// port; on the first connection it announces extended CONNECT and a
// stream limit, PINGs the client once the client's settings are in, and
// only when the acknowledgement comes back sends GOAWAY with debug data.
// Exits 1 at the first protocol error; the test stops it otherwise.
'use strict';
const http2 = require('http2');

function fail(what, error) {
  console.error(what, error && error.code, error && error.message);
  process.exit(1);
}

const server = http2.createServer(
    {settings: {enableConnectProtocol: true, maxConcurrentStreams: 7}});
server.on('sessionError', (e) => fail('session error', e));
server.on('session', (session) => {
  session.on('error', (e) => fail('session error', e));
  session.on('frameError', (type, code) => fail('frame error ' + type, {code}));
  session.once('remoteSettings', () => {
    session.ping(Buffer.from('pingpong'), (error) => {
      if (error) fail('ping', error);
      session.goaway(0, 0, Buffer.from('bye from peer'));
    });
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
// A bound on a hung exchange: the test itself fails long before this.
setTimeout(() => fail('no client'), 60000).unref();
