'use strict';
// A loopback HTTP server on an OS-chosen port serving the tests' pages; it
// records every request (method, url, headers, body). It listens on
// 127.0.0.1 and, where there is one, on ::1 with the same port, so that
// "localhost" reaches it as a second site. A page body may be a function
// of the port. A page marked `held` is answered only when `release` is
// called (the oldest held request first); `onHeld(path)` hears of each.
// A page's `status` replaces 200 (with a Location header: a redirect); a
// page with `auth` ("user:password") asks for those Basic credentials. A
// page with an ETag header answers 304 to a request whose If-None-Match
// names it.

const http = require('node:http');

async function startPageServer(pages, { onHeld = () => {} } = {}) {
  const requests = [];
  const held = [];
  let port = 0;
  const handle = (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      const page = pages[req.url.split('?')[0]];
      if (!page) {
        res.writeHead(404, { 'Content-Type': 'text/html' });
        res.end('<title>missing</title>');
        return;
      }
      const wanted = page.auth && `Basic ${Buffer.from(page.auth).toString('base64')}`;
      if (wanted && req.headers.authorization !== wanted) {
        res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="test"', 'Content-Type': 'text/html' });
        res.end('<title>denied</title>');
        return;
      }
      const etag = page.headers && page.headers.ETag;
      if (etag && req.headers['if-none-match'] === etag) {
        res.writeHead(304, { ETag: etag, 'Cache-Control': page.headers['Cache-Control'] || 'no-cache' });
        res.end();
        return;
      }
      const answer = () => {
        res.writeHead(page.status || 200, { 'Content-Type': 'text/html; charset=utf-8', ...(page.headers || {}) });
        res.end(typeof page.body === 'function' ? page.body(port) : page.body);
      };
      if (!page.held) {
        answer();
        return;
      }
      held.push(answer);
      onHeld(req.url.split('?')[0]);
    });
  };
  const server = http.createServer(handle);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
  const v6 = http.createServer(handle);
  const v6Listening = await new Promise((resolve) => {
    v6.once('error', () => resolve(false));
    v6.listen(port, '::1', () => resolve(true));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    port,
    requests,
    // Answers the oldest held request; false when none waits.
    release: () => {
      const answer = held.shift();
      if (answer) answer();
      return !!answer;
    },
    close: async () => {
      const stop = (s) => new Promise((resolve) => {
        s.closeAllConnections();
        s.close(resolve);
      });
      await stop(server);
      if (v6Listening) await stop(v6);
    },
  };
}

module.exports = { startPageServer };
