// An HTTP/2-only TLS server on 127.0.0.1 for the stream job's tests.
// Arguments: certificate and key files (PEM). Prints its port, then
// serves every stream with the number of the TLS connection that carried
// it; "/connections" answers how many connections were accepted so far,
// and a POST the length and a checksum of its body; "/alt" also
// carries an Alt-Svc header. Before answering "/altsvc-frames" it sends
// ALTSVC frames: h2=":9443" on the request's stream, and on stream 0
// h2=":8443" for https://b.test, https://c.test and http://a.test.
// With a third argument "http1" it speaks only HTTP/1.1 (ALPN
// "http/1.1") and answers every request with "h1".
// Ends when its standard input closes.
'use strict';
const fs = require('fs');
const http2 = require('http2');
const https = require('https');

const [certFile, keyFile, mode] = process.argv.slice(2);
let connections = 0;
if (mode === 'http1') {
  const h1 = https.createServer({
    cert: fs.readFileSync(certFile),
    key: fs.readFileSync(keyFile),
    ALPNProtocols: ['http/1.1'],
  }, (request, response) => response.end('h1'));
  h1.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${h1.address().port}\n`);
  });
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
  return;
}
const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: false,
});
server.on('session', (session) => {
  session.connectionNumber = ++connections;
});
server.on('stream', (stream, headers) => {
  const path = headers[':path'];
  if (headers[':method'] === 'POST') {
    // Answers with the body's length and a checksum of its bytes, after
    // reading it slowly enough that the client's windows fill.
    let length = 0;
    let sum = 0;
    stream.on('data', (chunk) => {
      length += chunk.length;
      for (const byte of chunk) sum = (sum * 31 + byte) % 1000000007;
    });
    stream.on('end', () => {
      stream.respond({':status': 200, 'x-served-by': 'node-h2'});
      stream.end(`received ${length} ${sum}`);
    });
    return;
  }
  const body = path === '/connections'
      ? String(connections)
      : `connection ${stream.session.connectionNumber} ` +
        `${headers[':authority']} ${headers[':method']} ${path}`;
  const responseHeaders = {
    ':status': 200,
    'content-type': 'text/plain',
    'x-served-by': 'node-h2',
  };
  // "/alt" also advertises an HTTP/3 alternative on port 8443.
  if (path === '/alt') responseHeaders['alt-svc'] = 'h3=":8443"; ma=3600';
  if (path === '/altsvc-frames') {
    stream.session.altsvc('h2=":9443"', stream.id);
    for (const origin of ['https://b.test', 'https://c.test', 'http://a.test']) {
      stream.session.altsvc('h2=":8443"; ma=60', origin);
    }
  }
  stream.respond(responseHeaders);
  stream.end(body);
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
