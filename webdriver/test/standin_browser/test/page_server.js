'use strict';
// A loopback HTTP server on an OS-chosen port serving the tests' pages.

const http = require('node:http');

async function startPageServer(pages) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, headers: req.headers });
    const page = pages[req.url.split('?')[0]];
    if (!page) {
      res.writeHead(404, { 'Content-Type': 'text/html' });
      res.end('<title>missing</title>');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...(page.headers || {}) });
    res.end(page.body);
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
