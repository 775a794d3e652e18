'use strict';
// Entry of the stand-in Vellum browser: reads the command line, starts the
// debugging transport (pipes or port) and opens the first tab.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { TestHooks } = require('./test_hooks');
const { parseScreenSize } = require('./window_manager');

const VERSION = '150.0.7847.0';

function parseCommandLine(argv) {
  const switches = new Map();
  const args = [];
  for (const arg of argv) {
    if (arg.startsWith('--')) {
      const eq = arg.indexOf('=');
      if (eq < 0) switches.set(arg.slice(2), '');
      else switches.set(arg.slice(2, eq), arg.slice(eq + 1));
    } else {
      args.push(arg);
    }
  }
  return { switches, args };
}

function parseSize(text, fallback) {
  const m = /^(\d+)[,x](\d+)$/.exec(text || '');
  return m ? { width: Number(m[1]), height: Number(m[2]) } : fallback;
}

// Writes "port\npath" so that a reader never sees a partial file.
function writeActivePortFile(dir, port, browserPath) {
  const file = path.join(dir, 'DizIrireActivePort');
  const tmp = `${file}.${process.pid}.tmp`;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(tmp, `${port}\n${browserPath}`);
  fs.renameSync(tmp, file);
}

function main() {
  const argv = process.argv.slice(2);
  const { switches, args } = parseCommandLine(argv);
  const hooks = new TestHooks(switches);
  hooks.writeLaunchLog(argv);
  if (hooks.exitCode !== undefined) process.exit(Number(hooks.exitCode));
  if (hooks.crashOn === 'start') process.abort();

  const product = hooks.product || `Vellum/${VERSION}`;
  const version = product.includes('/') ? product.slice(product.indexOf('/') + 1) : VERSION;
  const userAgent = switches.get('user-agent') ||
    `Mozilla/5.0 (X11; Linux x86_64) Vellum/${version}`;
  const config = {
    product, userAgent, argv: [process.argv[1], ...argv],
    revision: crypto.createHash('sha1').update(product).digest('hex').slice(0, 40),
    viewport: parseSize(switches.get('window-size'), { width: 800, height: 600 }),
    // Extensions load over the protocol only when the browser is started so.
    extensionDebugging: switches.has('enable-unsafe-extension-debugging'),
    // As a desktop browser, a page opens windows only from a user's gesture
    // unless the browser is started without its popup blocker.
    popupBlocking: !switches.has('disable-popup-blocking'),
    screen: parseScreenSize(hooks.screenSize),
  };
  const pipeMode = switches.has('remote-debugging-pipe');
  const portText = switches.get('remote-debugging-port');
  if (pipeMode && !['', 'JSON', 'asciiz'].includes(switches.get('remote-debugging-pipe'))) {
    process.stderr.write('vellum: unsupported remote-debugging-pipe mode\n');
    process.exit(1);
  }
  if (!pipeMode && portText !== undefined && !/^\d+$/.test(portText)) {
    process.stderr.write('vellum: invalid remote-debugging-port\n');
    process.exit(1);
  }

  const { Browser } = require('./browser');
  const { TransportLink } = require('./transport_link');
  const browser = new Browser(config, hooks);
  const browserPath = `/dizirire/browser/${crypto.randomUUID()}`;
  browser.shutdown = (code) => {
    link.flushSync();
    process.exit(code);
  };
  const link = new TransportLink({
    mode: pipeMode ? 'pipe' : 'port',
    listenPort: Number(portText || 0),
    browserPath,
    version: browser.versionDocument(),
    httpLog: hooks.httpLog,
  }, {
    onMessage: (conn, text) => browser.onMessage(conn, text),
    onOpen: (conn, target) => browser.addConnection(conn, (text) => link.send(conn, text), target),
    onClose: (conn) => {
      browser.dropConnection(conn);
      if (pipeMode) process.exit(0);  // the driver closed its end: quit like a browser
    },
    onListening: (port) => {
      const dir = switches.get('user-data-dir');
      if (dir) writeActivePortFile(dir, port, browserPath);
      process.stderr.write(`\nDizIrire listening on ws://127.0.0.1:${port}${browserPath}\n`);
    },
    onFatal: (text) => {
      process.stderr.write(`vellum: ${text}\n`);
      process.exit(1);
    },
  });
  browser.link = link;
  const startUrl = args.find((a) => /^[a-z][a-z0-9+.-]*:/i.test(a)) || 'about:blank';
  browser.createTab(startUrl);
  // Page scripts run in this process, each window in a realm of its own. A
  // rejection a page leaves unhandled is the page's to report, not a reason
  // for the browser to end; one of the stand-in's own promises still is a
  // fault of ours and ends it as Node would.
  process.on('unhandledRejection', (reason, promise) => {
    if (promise instanceof Promise) throw reason;
    try {
      browser.reportUnhandledRejection(reason, promise);
    } catch (e) {
      // A page's value may defy description (a throwing getter, a proxy).
      process.stderr.write(`vellum: cannot report a page's unhandled rejection: ${e}\n`);
    }
  });
  for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(sig, () => process.exit(0));
}

main();
