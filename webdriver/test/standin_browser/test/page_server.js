'use strict';
// A loopback HTTP server on an OS-chosen port serving the tests' pages; it
// records every request (method, url, headers, body).

const http = require('node:http');

async function startPageServer(pages) {
  const requests = [];
  const server = http.createServer((req, res) => {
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
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...(page.headers || {}) });
      res.end(page.body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

module.exports = { startPageServer };
