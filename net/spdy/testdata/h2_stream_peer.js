// A cleartext HTTP/2 server on 127.0.0.1 for the stream test. Prints its
// port; takes one upload, checks its pattern, answers 200 with the byte
// count in a header and a body of BODY_BYTES in the same pattern, then
// sends GOAWAY and exits 0. A protocol error or a wrong byte exits 1.
'use strict';
const http2 = require('http2');

const BODY_BYTES = 10 * 1024 * 1024;

function fail(what, error) {
  console.error(what, error && error.code, error && error.message);
  process.exit(1);
}

// Byte i of either body is i mod 251, so a lost or repeated chunk shows.
function pattern(offset, length) {
  const chunk = Buffer.alloc(length);
  for (let i = 0; i < length; ++i) chunk[i] = (offset + i) % 251;
  return chunk;
}

const server = http2.createServer();
server.on('session', (session) => {
  session.on('error', (e) => fail('session error', e));
  session.on('frameError', (type, code) => fail('frame error ' + type, {code}));
});
server.on('stream', (stream) => {
  const session = stream.session;
  stream.on('error', (e) => fail('stream error', e));
  let received = 0;
  stream.on('data', (chunk) => {
    for (let i = 0; i < chunk.length; ++i) {
      if (chunk[i] !== (received + i) % 251) fail('upload byte ' + (received + i));
    }
    received += chunk.length;
  });
  stream.on('end', () => {
    stream.respond({':status': 200, 'x-received-bytes': String(received)});
    let sent = 0;
    const step = 1 << 16;
    const more = () => {
      while (sent < BODY_BYTES) {
        const n = Math.min(step, BODY_BYTES - sent);
        const ok = stream.write(pattern(sent, n));
        sent += n;
        if (!ok) return stream.once('drain', more);
      }
      stream.end();
    };
    more();
  });
  stream.on('close', () => {
    session.goaway(0);
    session.close(() => process.exit(0));
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
// A bound on a hung exchange: the test itself fails long before this.
setTimeout(() => fail('no client'), 60000).unref();
