// A cleartext HTTP/2 server on 127.0.0.1 for the codec's interoperability
// test. Prints its port, answers each request with the request echoed back
// in headers, body and trailers, then sends ALTSVC and GOAWAY and exits 0.
// Any protocol error it sees in what the client sent makes it exit 1.
'use strict';
const http2 = require('http2');

const EXPECTED_REQUESTS = 2;
let answered = 0;
let failed = false;

function fail(what, error) {
  failed = true;
  console.error(what, error && error.code, error && error.message);
  process.exit(1);
}

const server = http2.createServer({settings: {maxConcurrentStreams: 50}});
server.on('sessionError', (e) => fail('session error', e));
server.on('session', (session) => {
  session.on('error', (e) => fail('session error', e));
  session.on('frameError', (type, code) => fail('frame error ' + type, {code}));
  session.on('goaway', (code) => { if (code !== 0) fail('client goaway', {code}); });
});
server.on('stream', (stream, headers) => {
  const session = stream.session;  // gone from the stream once it closes
  stream.on('error', (e) => fail('stream error', e));
  const chunks = [];
  stream.on('data', (c) => chunks.push(c));
  stream.on('end', () => {
    const body = Buffer.concat(chunks).toString();
    stream.respond({
      ':status': 200,
      'x-echo-method': headers[':method'],
      'x-echo-path': headers[':path'],
      'x-echo-custom': headers['x-custom'] || '',
      'set-cookie': ['a=1', 'b=2'],
    }, {waitForTrailers: true});
    stream.on('wantTrailers', () => stream.sendTrailers({'x-trailer': 'done'}));
    stream.end('echo:' + body);
  });
  stream.on('close', () => {
    if (++answered < EXPECTED_REQUESTS) return;
    session.altsvc('h2=":8443"; ma=60', 'http://127.0.0.1');
    session.goaway(0, 3, Buffer.from('bye from peer'));
    session.close(() => process.exit(failed ? 1 : 0));
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
// A bound on a hung exchange: the test itself fails long before this.
setTimeout(() => fail('no client'), 60000).unref();
