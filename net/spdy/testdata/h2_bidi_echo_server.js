// An HTTP/2-only TLS server on 127.0.0.1 for the bidirectional stream's
// tests. Arguments: port, certificate and key files (PEM). Every stream
// is answered at once with status 200 and "x-path"; the path chooses the
// rest:
//   "/echo"            sends each DATA chunk back as it arrives and, at
//                      the client's END_STREAM, trailers with
//                      "x-bytes-received" and its own END_STREAM;
//   "/reset-N"         resets the stream with code N at the first chunk;
//   "/done"            sends "done" with END_STREAM, then RST_STREAM
//                      NO_ERROR without reading the client's body;
//   "/goaway-echo"     sends GOAWAY NO_ERROR that accepts this stream,
//                      then serves it as "/echo";
//   "/goaway-close"    sends "partial", GOAWAY NO_ERROR accepting this
//                      stream, then ends the connection (TLS and TCP).
'use strict';
const fs = require('fs');
const http2 = require('http2');

const [port, certFile, keyFile] = process.argv.slice(2);
const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: false,
});
server.on('stream', (stream, headers) => {
  const path = headers[':path'];
  stream.on('error', () => {});
  stream.respond({':status': 200, 'x-path': path},
                 {waitForTrailers: path.endsWith('echo')});
  // Without a stream id, the GOAWAY accepts the streams seen so far.
  if (path === '/goaway-echo') stream.session.goaway();
  if (path.endsWith('echo')) {
    let received = 0;
    stream.on('data', (chunk) => {
      received += chunk.length;
      stream.write(chunk);
    });
    stream.on('wantTrailers', () =>
        stream.sendTrailers({'x-bytes-received': String(received)}));
    stream.on('end', () => stream.end());
  } else if (path.startsWith('/reset-')) {
    const code = Number(path.substring('/reset-'.length));
    stream.once('data', () => stream.close(code));
  } else if (path === '/done') {
    stream.end('done', () => stream.close(http2.constants.NGHTTP2_NO_ERROR));
  } else if (path === '/goaway-close') {
    const session = stream.session;
    stream.write('partial', () => {
      session.goaway(http2.constants.NGHTTP2_NO_ERROR, stream.id);
      setImmediate(() => session.socket.end());
    });
  }
});
server.listen(Number(port), '127.0.0.1');
// A bound on a hung test: the test fails long before this.
setTimeout(() => process.exit(1), 110000).unref();
