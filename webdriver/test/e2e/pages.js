'use strict';
// The local HTTP server of test pages: forms, frames, shadow DOM, dialogs,
// links, scrolling content and cookies, on 127.0.0.1 at a port the system
// chooses.

const http = require('node:http');

function html(title, body) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${title}</title></head>` +
      `<body>${body}</body></html>`;
}

const PAGES = {
  '/index.html': html('Index', `
    <h1 id="heading">Welcome</h1>
    <p id="intro" class="lead" style="color: rgb(255, 0, 0)" data-kind="intro">Hello <b>world</b></p>
    <a id="to-form" href="/form.html">Go to the form</a>
    <a id="to-links" href="/links.html">Links page</a>
    <div id="hidden" style="display: none">invisible</div>`),

  '/links.html': html('Links', `
    <a id="first" href="/index.html">Back home</a>
    <a id="second" href="/form.html">Open the form now</a>
    <p class="item">one</p><p class="item">two</p><p class="item">three</p>`),

  '/form.html': html('Form', `
    <form id="form" action="/submitted.html" method="get">
      <input id="name" name="name" type="text" value="initial">
      <input id="disabled" type="text" disabled value="off">
      <textarea id="notes" name="notes">some notes</textarea>
      <input id="agree" name="agree" type="checkbox">
      <select id="colour" name="colour">
        <option value="r">Red</option><option value="g" selected>Green</option>
      </select>
      <div id="editable" contenteditable="true" style="min-height: 20px">edit me</div>
      <button id="submit" type="submit">Send</button>
    </form>
    <button id="counter" type="button" onclick="this.textContent = String(Number(this.textContent) + 1)">0</button>
    <input id="keys" type="text">
    <p id="log"></p>
    <script>
      document.getElementById('keys').addEventListener('keydown', (e) => {
        const log = document.getElementById('log');
        log.textContent += e.key + (e.shiftKey ? '+shift' : '') + (e.ctrlKey ? '+ctrl' : '') + ' ';
      });
    </script>`),

  '/submitted.html': html('Submitted', '<p id="done">Thanks</p>'),

  '/delayed.html': html('Delayed', `
    <p id="now">here</p>
    <script>
      setTimeout(() => {
        const p = document.createElement('p');
        p.id = 'later';
        p.textContent = 'arrived';
        document.body.appendChild(p);
      }, 700);
    </script>`),

  '/frames.html': html('Frames', `
    <p id="outer">outer page</p>
    <iframe id="inner" name="inner-frame" src="/frame_inner.html" width="300" height="150"></iframe>`),

  '/frame_inner.html': html('Inner', '<p id="inside">inside the frame</p>'),

  '/shadow.html': html('Shadow', `
    <div id="host"></div>
    <script>
      const root = document.getElementById('host').attachShadow({ mode: 'open' });
      root.innerHTML = '<span class="in-shadow">shadow text</span><input id="shadow-input">';
    </script>`),

  '/dialogs.html': html('Dialogs', `
    <button id="alert" onclick="alert('hello alert')">alert</button>
    <button id="confirm" onclick="document.getElementById('result').textContent = String(confirm('sure?'))">confirm</button>
    <button id="prompt" onclick="document.getElementById('result').textContent = String(prompt('name?', 'x'))">prompt</button>
    <p id="result"></p>`),

  '/scroll.html': html('Scroll', `
    <div id="top" style="height: 3000px">tall content</div>
    <p id="bottom">the end</p>
    <p id="scrolled"></p>
    <script>
      window.addEventListener('wheel', (e) => {
        document.getElementById('scrolled').textContent = 'wheel ' + e.deltaY;
      });
    </script>`),

  '/pointer.html': html('Pointer', `
    <div id="pad" style="position: absolute; left: 0; top: 0; width: 400px; height: 300px"></div>
    <p id="events"></p>
    <script>
      const pad = document.getElementById('pad');
      for (const type of ['mousedown', 'mouseup', 'click', 'dblclick']) {
        pad.addEventListener(type, (e) => {
          document.getElementById('events').textContent += type + ' ';
        });
      }
    </script>`),

  // A button whose centre lies between pixels.
  '/click-point.html': html('Click point', `
    <div style="height: 10.25px"></div>
    <button id="between" style="margin-left: 7.25px; width: 33px; height: 17px"
      onclick="this.textContent = event.clientX + ',' + event.clientY">x</button>`),

  '/upload.html': html('Upload', `
    <input id="single" type="file">
    <input id="many" type="file" multiple>
    <p id="changes"></p>
    <script>
      for (const input of document.querySelectorAll('input[type=file]')) {
        input.addEventListener('change', () => {
          document.getElementById('changes').textContent += input.id + ':' + input.files.length + ' ';
        });
      }
    </script>`),
};

function startPageServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/cookie.html') {
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Set-Cookie': 'from_server=served; Path=/',
      });
      res.end(html('Cookie', '<p>cookie set</p>'));
      return;
    }
    const page = PAGES[url.pathname];
    if (!page) {
      res.writeHead(404, { 'Content-Type': 'text/html' });
      res.end(html('Not found', '<p>404</p>'));
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        stop: () => new Promise((done) => {
          for (const socket of sockets) socket.destroy();
          server.close(() => done());
        }),
      });
    });
  });
}

module.exports = { startPageServer };
