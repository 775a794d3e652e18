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

  '/fragments.html': html('Fragments', `
    <a id="to-part" href="#part">To the part</a>
    <p id="part">The part</p>`),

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

  // A frame holding a page that has a frame of its own.
  '/nested_frames.html': html('Nested frames', `
    <iframe id="middle" src="/frames.html" width="400" height="300"></iframe>`),

  // Console calls of every method from a named function, and a frame that
  // logs when asked.
  '/console.html': html('Console', `
    <p id="target">logged node</p>
    <iframe id="logger" src="/frame_inner.html"></iframe>
    <script>
      function logEveryMethod() {
        console.log('log'); console.info('info'); console.warn('warn'); console.error('error');
        console.debug('debug'); console.trace('trace'); console.assert(false, 'assert');
        console.dir('dir'); console.table('table'); console.count('count'); console.group('group');
        console.groupEnd();
      }
    </script>`),

  // A page that starts a dedicated worker when asked; the worker logs what
  // it is sent and answers it doubled.
  '/workers.html': html('Workers', `
    <script>
      function startWorker() {
        window.worker = new Worker('/worker.js');
        worker.onmessage = (e) => { document.title = 'answered ' + e.data; };
      }
    </script>`),
  '/worker.js': `self.onmessage = (e) => { console.log('worker got', e.data); postMessage(e.data * 2); };
var workerAnswer = 42;`,

  // Elements by their roles and accessible names.
  '/roles.html': html('Roles', `
    <button id="save">Save</button>
    <button id="close" aria-label="Close dialog">X</button>
    <div role="button" id="fake">Save</div>
    <nav><a id="home" href="/index.html">Home</a></nav>`),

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

  // Records what a window change brings the page: resize, visibility and
  // fullscreen changes, into window.seen.
  '/window-events.html': html('Window events', `
    <p id="text">window events</p>
    <script>
      window.seen = [];
      addEventListener('resize', () => seen.push('resize'));
      document.addEventListener('visibilitychange', () => seen.push('visibility ' + document.visibilityState));
      document.addEventListener('fullscreenchange', () =>
        seen.push('fullscreen ' + (document.fullscreenElement ? document.fullscreenElement.nodeName : 'none')));
    </script>`),

  // Pointer targets: a frame whose content sits in an open shadow tree, a
  // draggable element and a drop zone, a paragraph to select, and a
  // scrollable box in the frame. Every pointer, mouse, touch and drag event
  // is recorded into top.seen as "type@id" with the pointer's type.
  '/actions.html': html('Actions', `
    <iframe id="frame" src="/actions_frame.html" style="border: 0; width: 300px; height: 150px; display: block"></iframe>
    <div id="source" draggable="true" style="width: 100px; height: 30px">drag me</div>
    <div id="zone" style="width: 100px; height: 30px">drop here</div>
    <p id="para" style="width: 400px">Three clicks <b id="bold">select</b> this paragraph.</p>
    <div id="pad" style="width: 100px; height: 40px">pad</div>
    <script>
      window.seen = [];
      window.record = (doc) => {
        for (const type of ['pointerdown', 'pointerup', 'pointercancel', 'mousedown', 'mouseup', 'click', 'dblclick',
            'auxclick', 'contextmenu', 'touchstart', 'touchend', 'dragstart', 'dragenter', 'dragover', 'drop',
            'dragend', 'wheel']) {
          doc.addEventListener(type, (e) => {
            const el = e.composedPath()[0];
            let text = type + '@' + (el.id || el.nodeName);
            if (e.pointerType) text += ' ' + e.pointerType;
            if (type === 'pointerdown' && e.pointerType === 'pen') {
              text += ' pressure=' + e.pressure + ' tilt=' + e.tiltX + ',' + e.tiltY + ' twist=' + e.twist +
                  ' altitude=' + e.altitudeAngle.toFixed(2);
            }
            top.seen.push(text);
          }, true);
        }
      };
      record(document);
      document.addEventListener('dragover', (e) => { if (e.target.id === 'zone') e.preventDefault(); });
      document.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', e.target.id));
      document.addEventListener('drop', (e) => seen.push('dropped ' + e.dataTransfer.getData('text/plain')));
      document.getElementById('frame').addEventListener('load', (e) => record(e.target.contentDocument));
    </script>`),

  '/actions_frame.html': html('Actions frame', `
    <div id="host" style="width: 200px; height: 40px"></div>
    <div id="scroller" style="width: 120px; height: 60px; overflow: auto"><div style="height: 600px">tall</div></div>
    <script>
      document.getElementById('host').attachShadow({ mode: 'open' }).innerHTML =
          '<span id="inner" style="display: block; width: 200px; height: 40px">in the shadow</span>';
    </script>`),

  // Pointer sequences at coordinates: two boxes at known places, a frame
  // with a scroll box inside an open shadow tree, recorded into top.seen
  // with the fields a test names in top.fields.
  '/pointer_sequence.html': html('Pointer sequence', `
    <style>body { margin: 0 }</style>
    <div id="a" style="position: absolute; left: 0; top: 0; width: 100px; height: 100px">a</div>
    <div id="b" style="position: absolute; left: 100px; top: 0; width: 100px; height: 100px">b</div>
    <iframe id="frame" src="/pointer_sequence_frame.html"
        style="position: absolute; left: 0; top: 120px; border: 0; width: 300px; height: 150px"></iframe>
    <div style="height: 3000px"></div>
    <script>
      window.seen = [];
      window.fields = [];
      window.record = (doc, types) => {
        for (const type of types) {
          doc.addEventListener(type, (e) => {
            const el = e.composedPath()[0];
            let text = type + '@' + (el.id || el.nodeName);
            for (const f of top.fields) {
              if (f in e) text += ' ' + f + '=' + (typeof e[f] === 'number' ? Math.round(e[f] * 100) / 100 : e[f]);
            }
            top.seen.push(text);
          }, true);
        }
      };
    </script>`),

  '/pointer_sequence_frame.html': html('Pointer sequence frame', `
    <style>body { margin: 0 }</style>
    <div id="host" style="width: 200px; height: 60px"></div>
    <div style="height: 1000px">tall</div>
    <script>
      document.getElementById('host').attachShadow({ mode: 'open' }).innerHTML =
          '<div id="box" style="width: 200px; height: 60px; overflow: auto"><div id="tall" style="height: 600px">t</div></div>';
    </script>`),

  // Same-document history: pushState and fragments, recorded into window.seen.
  '/history.html': html('History', `
    <p id="text">history</p>
    <script>
      window.seen = [];
      addEventListener('popstate', (e) => seen.push('popstate ' + JSON.stringify(e.state)));
      addEventListener('hashchange', () => seen.push('hashchange ' + location.hash));
    </script>`),

  // Date and time inputs, and a button deep in nested scroll containers.
  '/controls.html': html('Controls', `
    <input id="day" type="date"> <input id="at" type="time"> <input id="month" type="month">
    <p id="changes"></p>
    <div style="height: 1200px"></div>
    <div id="outer" style="height: 150px; overflow: auto"><div style="height: 400px"></div>
      <div id="inner" style="height: 80px; overflow: auto"><div style="height: 300px"></div>
        <button id="deep" type="button" onclick="this.textContent = 'clicked'">deep</button></div>
      <div style="height: 400px"></div></div>
    <div style="height: 1200px"></div>
    <script>
      for (const input of document.querySelectorAll('input')) {
        input.addEventListener('change', () => {
          document.getElementById('changes').textContent += input.id + '=' + input.value + ' ';
        });
      }
    </script>`),

  '/catalog.xml': `<?xml version="1.0"?>
    <catalog><item id="first">first item</item><group><item id="nested">nested item</item></group></catalog>`,

  // A button whose centre lies between pixels.
  '/click-point.html': html('Click point', `
    <div style="height: 10.25px"></div>
    <button id="between" style="margin-left: 7.25px; width: 33px; height: 17px"
      onclick="this.textContent = event.clientX + ',' + event.clientY">x</button>`),

  '/downloads.html': html('Downloads', `
    <a id="named" href="/download.txt" download="saved.txt">named</a>
    <a id="attachment" href="/attachment.txt">attachment</a>`),

  '/download.txt': 'downloaded text',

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
  // Answers of "/held.html" wait until the next "/release" request.
  let held = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/held.html') {
      held.push(res);
      return;
    }
    if (url.pathname === '/release') {
      for (const waiting of held) {
        waiting.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        waiting.end(html('Held', '<p>released</p>'));
      }
      held = [];
      res.writeHead(204);
      res.end();
      return;
    }
    if (url.pathname === '/attachment.txt') {
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Disposition': 'attachment; filename="report.txt"' });
      res.end('attached text');
      return;
    }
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
    const type = url.pathname.endsWith('.xml') ? 'application/xml'
      : url.pathname.endsWith('.js') ? 'text/javascript' : 'text/html; charset=utf-8';
    res.writeHead(200, { 'Content-Type': type });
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
