'use strict';
// The security headers of pages as a desktop browser applies them: frames
// whose answer forbids their embedding (X-Frame-Options, CSP
// frame-ancestors) show the error page; Content Security Policy from
// headers and meta elements refuses scripts, eval, images, frames and
// connections (the protocol's scripts never); require-corp documents load
// nothing cross-origin that does not allow it; cross-origin requests of
// scripts follow CORS, with preflights.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');
const { encodePng } = require('../render/png');

const DOT = encodePng(1, 1, Buffer.from([0, 200, 0, 255]));

// The policy of the handlers page, which a test changes between loads.
const handlers = {
  policy: '',
  get 'Content-Security-Policy'() { return this.policy; },
};
const csp = (policy, body) => ({ body, headers: { 'Content-Security-Policy': policy } });
// A framed document that tells the server it ran by loading an image.
const framed = (name, headers) => ({ body: `<title>${name}</title><img src="/ran-${name}">`, headers });

describe('page security', () => {
  let server;
  let client;
  let s;
  let other;  // the same server as a second origin

  before(async () => {
    server = await startPageServer({
      '/holder': { body: (port) => `<title>holder</title><iframe id="f" src="${holderFrame.url(port)}"></iframe>` },
      '/nested': { body: (port) => `<iframe src="http://127.0.0.1:${port}/holder"></iframe>` },
      '/deny': framed('deny', { 'X-Frame-Options': 'DENY' }),
      '/same': framed('same', { 'X-Frame-Options': 'SAMEORIGIN' }),
      '/same-twice': framed('same-twice', { 'X-Frame-Options': ['sameorigin', 'SAMEORIGIN '] }),
      '/conflict': framed('conflict', { 'X-Frame-Options': ['SAMEORIGIN', 'DENY'] }),
      '/allow-from': framed('allow-from', { 'X-Frame-Options': 'ALLOW-FROM http://127.0.0.1/' }),
      '/unknown': framed('unknown', { 'X-Frame-Options': 'maybe' }),
      '/ancestors-none': framed('ancestors-none', { 'Content-Security-Policy': "frame-ancestors 'none'",
        'X-Frame-Options': 'ALLOWALL' }),
      '/ancestors-self': framed('ancestors-self', { 'Content-Security-Policy': "frame-ancestors 'self'",
        'X-Frame-Options': 'DENY' }),
      '/ancestors-report-only': framed('ancestors-report-only', {
        'Content-Security-Policy-Report-Only': "frame-ancestors 'none'" }),
      '/plain': framed('plain', {}),
      '/credentialless': framed('credentialless', { 'Cross-Origin-Embedder-Policy': 'credentialless' }),
      '/inline': csp("script-src 'self' 'nonce-n1'", (port) => `<title>inline</title>
        <script>window.plain = 1</script><script nonce="n1">window.nonced = 1</script>
        <script src="/app.js"></script><script src="http://localhost:${port}/app.js"></script>
        <script>window.late = 1</script>`),
      '/meta': { body: `<head><script>window.before = 1</script>
        <meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' 'unsafe-inline'">
        <script>window.after = 1</script></head>` },
      '/meta-strict': { body: `<head><meta http-equiv="content-security-policy" content="script-src 'self'">
        <meta http-equiv="Content-Security-Policy" content="frame-ancestors 'none'"></head>
        <script>window.inlineRan = 1</script>` },
      '/handlers': { body: '<button id="b" onclick="window.h = 1">b</button>' +
        '<a id="a" href="javascript:void(window.j = 1)">a</a>', headers: handlers },
      '/embedding': csp("script-src 'self'", `<title>embedding</title>
        <iframe srcdoc="<script>parent.fromSrcdoc = 1</script>"></iframe>
        <iframe src="data:text/html,<script>window.name = 'ran'</script>"></iframe>
        <iframe src="/own-script"></iframe>`),
      '/own-script': { body: '<script>parent.fromOwn = 1</script>' },
      '/eval': csp("script-src 'self' 'unsafe-inline'", '<title>eval</title>'),
      '/eval-ok': csp("script-src 'self' 'unsafe-inline' 'unsafe-eval'", '<title>eval ok</title>'),
      '/default': csp("default-src 'self'", '<title>default</title>'),
      '/images': csp("img-src 'self' data:; script-src 'unsafe-inline'", '<title>images</title>'),
      '/report-only': { body: '<script>window.reported = 1</script>',
        headers: { 'Content-Security-Policy-Report-Only': "script-src 'none'" } },
      '/frames': csp("frame-src 'none'", '<title>frames</title><iframe id="f" src="/plain"></iframe>'),
      '/app.js': { body: 'window.loaded = (window.loaded || 0) + 1;',
        headers: { 'Content-Type': 'text/javascript', 'Cross-Origin-Resource-Policy': 'same-site' } },
      '/pic': { body: DOT, headers: { 'Content-Type': 'image/png' } },
      '/isolated': { body: '<title>isolated</title>', headers: { 'Cross-Origin-Embedder-Policy': 'require-corp' } },
      '/credentialless-page': { body: '<title>credentialless</title>',
        headers: { 'Cross-Origin-Embedder-Policy': 'credentialless' } },
      '/corp': { body: DOT, headers: { 'Content-Type': 'image/png', 'Cross-Origin-Resource-Policy': 'cross-origin' } },
      '/coep-frame': { body: 'framed', headers: { 'Cross-Origin-Embedder-Policy': 'require-corp',
        'Cross-Origin-Resource-Policy': 'cross-origin' } },
      '/open': { body: 'open', headers: { 'Access-Control-Allow-Origin': '*', 'X-Hidden': 'h', 'X-Shown': 's',
        'Content-Language': 'en', 'Access-Control-Expose-Headers': 'X-Shown' } },
      '/closed': { body: 'closed' },
      '/mine': { body: 'mine', headers: { 'Access-Control-Allow-Origin': 'http://127.0.0.1:1' } },
      '/credentialed': { body: 'creds', headers: { 'Access-Control-Allow-Origin': '*' } },
      '/allowing': { body: 'allowed', headers: { 'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Methods': 'PUT', 'Access-Control-Allow-Headers': 'X-Token' } },
    });
    other = `http://localhost:${server.port}`;
    client = await ProtocolClient.launch();
    s = (await client.attachFirstPage()).pageSession;
    await client.send('Network.enable', {}, s);
    await client.send('Log.enable', {}, s);
    await client.send('Target.setAutoAttach', { autoAttach: true, flatten: true, waitForDebuggerOnStart: false }, s);
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  const run = (expression) => client.evaluate(s, expression);
  const securityErrors = () => client.events.filter((e) => e.method === 'Log.entryAdded' &&
    e.params.entry.source === 'security').map((e) => e.params.entry.text);
  const requested = (path) => server.requests.some((r) => r.url === path);

  // The frame the holder page shows: set before each navigation to it.
  const holderFrame = { path: '/plain', cross: false,
    url(port) { return `${this.cross ? `http://localhost:${port}` : `http://127.0.0.1:${port}`}${this.path}`; } };

  // Shows `path` in a frame of the holder page; resolves the frame's
  // record in the frame tree (its unreachableUrl tells the error page),
  // after the frame element's load. A frame of another site than its
  // parent is a target of its own, whose tree holds it.
  async function frameOf(path, { cross = false, nested = false } = {}) {
    Object.assign(holderFrame, { path, cross });
    const top = nested ? `${other}/nested` : `${server.base}/holder`;
    await client.navigate(s, top);
    const frameTarget = client.events.find((e) => e.method === 'Target.attachedToTarget' &&
      e.params.targetInfo.type === 'iframe');
    const session = cross || nested ? frameTarget && frameTarget.params.sessionId : s;
    assert.ok(session, `a target for the frame of ${path}`);
    const { frameTree } = await client.send('Page.getFrameTree', {}, session);
    const node = cross ? frameTree : frameTree.childFrames && frameTree.childFrames[0];
    return node && node.frame;
  }

  test('X-Frame-Options and frame-ancestors decide whether a frame shows its document', async () => {
    // [path, cross-origin holder, nested under a cross-origin frame, shown]
    const cases = [
      ['/plain', false, false, true],
      ['/deny', false, false, false],
      ['/same', false, false, true],
      ['/same', true, false, false],
      ['/same', false, true, false],  // its parent is of its origin, the top is not
      ['/same-twice', false, false, true],
      ['/conflict', false, false, false],
      ['/allow-from', true, false, true],
      ['/unknown', true, false, true],
      ['/ancestors-none', false, false, false],
      ['/ancestors-self', false, false, true],
      ['/ancestors-self', true, false, false],
      ['/ancestors-report-only', false, false, true],
      ['/credentialless', false, false, true],
    ];
    for (const [path, cross, nested, shown] of cases) {
      const label = `${path} cross=${cross} nested=${nested}`;
      server.requests.length = 0;
      const frame = await frameOf(path, { cross, nested });
      assert.ok(frame, label);
      const name = path.slice(1);
      assert.equal(requested(`/ran-${name}`), shown, label);
      assert.equal(frame.unreachableUrl, shown ? undefined : frame.url, label);
      assert.match(frame.url, new RegExp(`${path}$`), label);
      // The network saw the answer the frame was refused.
      const answered = client.events.find((e) => e.method === 'Network.responseReceived' &&
        e.params.response.url === frame.url);
      assert.equal(answered && answered.params.response.status, 200, label);
    }
  });

  test('a refused frame fires load on its element and logs why', async () => {
    client.clearEvents();
    Object.assign(holderFrame, { path: '/deny', cross: false });
    await client.navigate(s, `${server.base}/holder`);
    assert.deepEqual(await run(`new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.onload = () => resolve(['load', f.contentDocument.body.textContent]);
      f.onerror = () => resolve(['error']);
      f.src = '/conflict';
      document.body.appendChild(f);
    })`), ['load', 'net::ERR_BLOCKED_BY_RESPONSE']);
    assert.deepEqual(securityErrors(), [
      `Refused to display '${server.base}/deny' in a frame because it set 'X-Frame-Options' to 'deny'.`,
      `Refused to display '${server.base}/conflict' in a frame because it set multiple 'X-Frame-Options' headers with conflicting values ('SAMEORIGIN, DENY'). Falling back to 'deny'.`,
    ]);
    await frameOf('/ancestors-none');
    assert.deepEqual(securityErrors(), [
      `Refused to frame '${server.base}/ancestors-none' because an ancestor violates the following Content Security Policy directive: "frame-ancestors 'none'".`]);
    await frameOf('/ancestors-report-only');
    assert.deepEqual(securityErrors(), [
      `[Report Only] Refused to frame '${server.base}/ancestors-report-only' because an ancestor violates the following Content Security Policy directive: "frame-ancestors 'none'".`]);
    await frameOf('/unknown');
    assert.deepEqual(securityErrors(), [
      `Invalid 'X-Frame-Options' header encountered when loading '${server.base}/unknown': 'maybe' is not a recognized directive. The header will be ignored.`,
    ]);
  });

  test('script-src refuses inline and external scripts but by nonce and source', async () => {
    client.clearEvents();
    await client.navigate(s, `${server.base}/inline`);
    assert.deepEqual(await run('[window.plain, window.nonced, window.loaded, window.late].map((v) => v || 0)'),
      [0, 1, 1, 0]);
    const errors = securityErrors();
    assert.equal(errors.length, 3, errors.join('\n'));
    assert.match(errors[0], /^Refused to execute inline script because it violates the following Content Security Policy directive: "script-src 'self' 'nonce-n1'". Either the 'unsafe-inline' keyword, a hash \('sha256-[A-Za-z0-9+/=]+'\), or a nonce \('nonce-\.\.\.'\) is required to enable inline execution\. Note that 'script-src-elem' was not explicitly set, so 'script-src' is used as a fallback\.$/);
    assert.equal(errors[1], `Refused to load the script '${other}/app.js' because it violates the following Content Security Policy directive: "script-src 'self' 'nonce-n1'". Note that 'script-src-elem' was not explicitly set, so 'script-src' is used as a fallback.`);
    assert.match(errors[2], /^Refused to execute inline script/);
    const blocked = client.events.find((e) => e.method === 'Network.loadingFailed' && e.params.blockedReason === 'csp');
    assert.ok(blocked, 'the refused script shows in the network events');
    assert.equal(blocked.params.errorText, 'net::ERR_BLOCKED_BY_CSP');
    // The protocol's scripts are never refused: evaluated or called.
    assert.equal(await run('eval("6 * 7")'), 42);
    assert.equal(await run('new Function("return 5")()'), 5);
    const { result: win } = await client.send('Runtime.evaluate', { expression: 'window' }, s);
    const called = await client.send('Runtime.callFunctionOn', { objectId: win.objectId, returnByValue: true,
      functionDeclaration: 'function () { return eval("2 + 3") + new Function("return 1")(); }' }, s);
    assert.equal(called.result.value, 6);
  });

  test('with the policies bypassed, a target\'s documents are held to none, until it is unset', async () => {
    const seen = async () => {
      await client.navigate(s, `${server.base}/eval`);
      return run(`(() => { const s = document.createElement('script');
        s.textContent = 'try { window.r = eval("1 + 1"); } catch (e) { window.r = e.name; }';
        document.body.appendChild(s); return window.r; })()`);
    };
    await client.send('Page.setBypassCSP', { enabled: true }, s);
    assert.equal(await seen(), 2);
    assert.equal((await frameOf('/ancestors-none')).unreachableUrl, undefined);
    assert.ok((await frameOf('/deny')).unreachableUrl, 'X-Frame-Options is no policy to bypass');
    await client.send('Page.setBypassCSP', { enabled: false }, s);
    assert.equal(await seen(), 'EvalError');
    assert.ok((await frameOf('/ancestors-none')).unreachableUrl);
  });

  test("inline event handlers and javascript: URLs need 'unsafe-inline', never 'unsafe-eval'", async () => {
    // [policy, the handler runs, the javascript: URL runs]
    const cases = [
      ["script-src 'self' 'unsafe-inline'", true, true],
      ["script-src 'self'", false, false],
      ["script-src 'self' 'unsafe-inline' 'nonce-x'", false, false],
      ["script-src-attr 'unsafe-inline'; script-src 'self'", true, false],
      ["default-src 'unsafe-inline'", true, true],
    ];
    for (const [policy, handlerRuns, urlRuns] of cases) {
      handlers.policy = policy;
      client.clearEvents();
      await client.navigate(s, `${server.base}/handlers`);
      // Clicked from a task of the page's own, not from the protocol's script.
      await run(`new Promise((resolve) => setTimeout(() => {
        document.getElementById('b').click();
        document.getElementById('a').click();
        setTimeout(resolve, 20);
      }, 0))`);
      assert.deepEqual(await run('[window.h || 0, window.j || 0]'), [handlerRuns ? 1 : 0, urlRuns ? 1 : 0], policy);
      const errors = securityErrors();
      if (!handlerRuns) {
        assert.ok(errors.some((e) => e.startsWith('Refused to execute inline event handler because it violates the following Content Security Policy directive:')), policy);
      }
      if (!urlRuns) {
        assert.ok(errors.some((e) => e.startsWith('Refused to run the JavaScript URL because it violates the following Content Security Policy directive:')), policy);
      }
      assert.ok(!errors.some((e) => e.includes("'unsafe-eval'")), policy);
    }
  });

  test('a meta policy holds from where it stands; header-only directives in it are ignored', async () => {
    client.clearEvents();
    await client.navigate(s, `${server.base}/meta`);
    assert.deepEqual(await run('[window.before, window.after]'), [1, 1]);
    await client.navigate(s, `${server.base}/meta-strict`);
    assert.equal(await run('window.inlineRan || 0'), 0);
    Object.assign(holderFrame, { path: '/meta-strict', cross: true });
    const frame = await frameOf('/meta-strict', { cross: true });
    assert.equal(frame.unreachableUrl, undefined, 'frame-ancestors in a meta element has no say');
  });

  test('eval and new Function follow unsafe-eval; violations fire securitypolicyviolation', async () => {
    await client.navigate(s, `${server.base}/eval`);
    assert.deepEqual(await run(`new Promise((resolve) => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        seen.push([e.blockedURI, e.violatedDirective, e.disposition, e.originalPolicy,
          e instanceof SecurityPolicyViolationEvent, Object.keys(e).join()]);
        if (seen.length === 3) setTimeout(() => resolve(seen), 10);
      });
      const s = document.createElement('script');
      s.textContent = \`
        try { eval('1'); window.r1 = 'ran'; } catch (e) { window.r1 = e.name + ': ' + e.message; }
        try { new Function('return 1')(); window.r2 = 'ran'; } catch (e) { window.r2 = e.name; }
        setTimeout('window.r3 = "ran"', 0);
        setTimeout(() => { window.r4 = 'ran'; }, 0);\`;
      document.body.appendChild(s);
    }).then((seen) => [seen, window.r1, window.r2, window.r3 || 'refused', window.r4])`), [
      [['eval', 'script-src', 'enforce', "script-src 'self' 'unsafe-inline'", true, 'isTrusted'],
        ['eval', 'script-src', 'enforce', "script-src 'self' 'unsafe-inline'", true, 'isTrusted'],
        ['eval', 'script-src', 'enforce', "script-src 'self' 'unsafe-inline'", true, 'isTrusted']],
      "EvalError: Refused to evaluate a string as JavaScript because 'unsafe-eval' is not an allowed source of script in the following Content Security Policy directive: \"script-src 'self' 'unsafe-inline'\".",
      'EvalError', 'refused', 'ran']);
    await client.navigate(s, `${server.base}/eval-ok`);
    assert.equal(await run(`(() => { const s = document.createElement('script');
      s.textContent = 'window.r = eval("2 + 2") + new Function("return 1")(); setTimeout("window.t = 7", 0)';
      document.body.appendChild(s);
      return new Promise((resolve) => setTimeout(() => resolve(window.r + window.t), 10)); })()`), 12);
  });

  test('default-src is the fallback; img-src, connect-src and frame-src refuse what they do not list', async () => {
    client.clearEvents();
    await client.navigate(s, `${server.base}/default`);
    assert.deepEqual(await run(`Promise.all([
      fetch('/open').then((r) => r.status, (e) => e.name),
      fetch('${other}/open').then((r) => r.status, (e) => e.message)])`), [200, 'Failed to fetch']);
    assert.ok(securityErrors().includes(`Refused to connect to '${other}/open' because it violates the following Content Security Policy directive: "default-src 'self'". Note that 'connect-src' was not explicitly set, so 'default-src' is used as a fallback.`));
    const refused = client.events.find((e) => e.method === 'Network.requestWillBeSent' &&
      e.params.request.url === `${other}/open`);
    const failed = client.events.find((e) => e.method === 'Network.loadingFailed' &&
      e.params.requestId === refused.params.requestId);
    assert.deepEqual([failed.params.errorText, failed.params.blockedReason], ['net::ERR_BLOCKED_BY_CSP', 'csp']);
    await client.navigate(s, `${server.base}/images`);
    assert.deepEqual(await run(`Promise.all(['/pic', '${other}/pic'].map((src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('load');
      img.onerror = () => resolve('error');
      img.src = src;
    })))`), ['load', 'error']);
    server.requests.length = 0;
    await client.navigate(s, `${server.base}/frames`);
    const { frameTree } = await client.send('Page.getFrameTree', {}, s);
    assert.equal(frameTree.childFrames[0].frame.unreachableUrl, `${server.base}/plain`);
    assert.equal(requested('/plain'), false);
  });

  test('frames of local schemes hold their embedder\'s policy; frames of their own URL do not', async () => {
    client.clearEvents();
    await client.navigate(s, `${server.base}/embedding`);
    await run(`new Promise((resolve) => setTimeout(resolve, 20))`);
    assert.deepEqual(await run('[window.fromSrcdoc || 0, window.fromOwn || 0]'), [0, 1]);
    const inline = securityErrors().filter((e) => e.startsWith('Refused to execute inline script'));
    assert.equal(inline.length, 2, inline.join('\n'));
  });

  test('Report-Only policies report and refuse nothing', async () => {
    client.clearEvents();
    await client.navigate(s, `${server.base}/report-only`);
    assert.equal(await run('window.reported'), 1);
    assert.match(securityErrors()[0], /^\[Report Only\] Refused to execute inline script because it violates the following Content Security Policy directive: "script-src 'none'"/);
  });

  test('require-corp blocks cross-origin loads that do not allow it, reported as failed', async () => {
    client.clearEvents();
    await client.navigate(s, `${server.base}/isolated`);
    assert.deepEqual(await run(`Promise.all(['/pic', '${other}/pic', '${other}/corp'].map((src) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('load');
        img.onerror = () => resolve('error');
        img.src = src;
      })))`), ['load', 'error', 'load']);
    // So are no-cors fetches; CORS ones need no resource policy.
    assert.deepEqual(await run(`Promise.all([
      fetch('${other}/pic', { mode: 'no-cors' }).then((r) => r.type, (e) => e.name),
      fetch('${other}/corp', { mode: 'no-cors' }).then((r) => r.type, (e) => e.name),
      fetch('${other}/open').then((r) => r.type, (e) => e.name)])`), ['TypeError', 'opaque', 'cors']);
    const failed = client.events.find((e) => e.method === 'Network.loadingFailed');
    assert.equal(failed.params.errorText, 'net::ERR_BLOCKED_BY_RESPONSE');
    const sent = client.events.find((e) => e.method === 'Network.requestWillBeSent' &&
      e.params.requestId === failed.params.requestId);
    assert.equal(sent.params.request.url, `${other}/pic`);
    // A frame's document must ask for require-corp itself, and allow the embedder.
    assert.deepEqual(await run(`Promise.all(['${other}/plain', '${other}/coep-frame'].map((src) =>
      new Promise((resolve) => {
        const f = document.createElement('iframe');
        f.onload = () => resolve('load');
        f.src = src;
        document.body.appendChild(f);
      })))`), ['load', 'load']);
    // Frames of the other site are targets of their own.
    const shown = [];
    for (const e of client.events.filter((m) => m.method === 'Target.attachedToTarget')) {
      const { frameTree } = await client.send('Page.getFrameTree', {}, e.params.sessionId);
      shown.push([frameTree.frame.url, frameTree.frame.unreachableUrl]);
    }
    assert.deepEqual(shown, [[`${other}/plain`, `${other}/plain`], [`${other}/coep-frame`, undefined]]);
    // credentialless asks no resource policy of an image.
    await client.navigate(s, `${server.base}/credentialless-page`);
    assert.equal(await run(`new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('load');
      img.onerror = () => resolve('error');
      img.src = '${other}/pic';
    })`), 'load');
  });

  test('cross-origin requests follow CORS, with a preflight where one is due', async () => {
    await client.navigate(s, `${server.base}/holder`);
    // [request, answer the page sees]
    const cases = [
      [`fetch('${other}/open')`, 200],
      [`fetch('${other}/closed')`, 'TypeError'],
      [`fetch('${other}/mine')`, 'TypeError'],
      [`fetch('${other}/credentialed', { credentials: 'include' })`, 'TypeError'],
      [`fetch('${other}/open', { method: 'PUT' })`, 'TypeError'],
      [`fetch('${other}/allowing', { method: 'PUT', headers: { 'X-Token': 't' } })`, 200],
      [`fetch('${other}/allowing', { method: 'DELETE' })`, 'TypeError'],
      [`fetch('${other}/allowing', { method: 'POST', headers: { 'Content-Type': 'application/json' } })`, 'TypeError'],
      [`fetch('${other}/open', { method: 'POST', headers: { 'Content-Type': 'text/plain' } })`, 200],
      [`new Promise((resolve) => { const x = new XMLHttpRequest(); x.open('PUT', '${other}/allowing');
        x.setRequestHeader('X-Token', 't'); x.onload = () => resolve(x.status); x.onerror = () => resolve('TypeError');
        x.send('b'); })`, 200],
      [`new Promise((resolve) => { const x = new XMLHttpRequest(); x.open('PUT', '${other}/open');
        x.onload = () => resolve(x.status); x.onerror = () => resolve('TypeError'); x.send('b'); })`, 'TypeError'],
    ];
    for (const [expression, expected] of cases) {
      assert.equal(await run(`(${expression}).then((r) => (typeof r === 'object' ? r.status : r), (e) => e.name)`),
        expected, expression);
    }
    const byPath = (method, path) => server.requests.filter((r) => r.method === method && r.url === path);
    const [preflight] = byPath('OPTIONS', '/allowing');
    assert.equal(preflight.headers['access-control-request-method'], 'PUT');
    assert.equal(preflight.headers['access-control-request-headers'], 'x-token');
    assert.equal(preflight.headers.origin, server.base);
    assert.equal(preflight.headers.cookie, undefined);
    assert.equal(byPath('PUT', '/allowing').length, 2, 'the allowed PUTs went, after their preflights');
    assert.equal(byPath('PUT', '/open').length, 0, 'a refused preflight sends no request');
    assert.equal(byPath('DELETE', '/allowing').length, 0);
    assert.equal(byPath('GET', '/open')[0].headers.origin, server.base);
    // The preflight is a request of its own in the network events.
    const preflights = client.events.filter((e) => e.method === 'Network.requestWillBeSent' &&
      e.params.type === 'Preflight');
    assert.ok(preflights.some((e) => e.params.request.method === 'OPTIONS' &&
      e.params.request.url === `${other}/allowing`));
    assert.ok(securityErrors().includes(`Access to fetch at '${other}/closed' from origin '${server.base}' has been blocked by CORS policy: No 'Access-Control-Allow-Origin' header is present on the requested resource. If an opaque response serves your needs, set the request's mode to 'no-cors' to fetch the resource with CORS disabled.`));
    assert.ok(securityErrors().includes(`Access to fetch at '${other}/allowing' from origin '${server.base}' has been blocked by CORS policy: Method DELETE is not allowed by Access-Control-Allow-Methods in preflight response.`));
    // A refused request fails in the network events with its CORS error, its answer unreported.
    const failures = (path, method) => {
      const sent = client.events.filter((e) => e.method === 'Network.requestWillBeSent' &&
        e.params.request.url === `${other}${path}` && e.params.request.method === method).map((e) => e.params.requestId);
      return client.events.filter((e) => sent.includes(e.params.requestId) && e.method !== 'Network.requestWillBeSent' &&
        e.method !== 'Network.requestWillBeSentExtraInfo')
        .map((e) => [e.method, e.params.corsErrorStatus && e.params.corsErrorStatus.corsError]);
    };
    assert.deepEqual(failures('/closed', 'GET'), [['Network.loadingFailed', 'MissingAllowOriginHeader']]);
    assert.deepEqual(failures('/mine', 'GET'), [['Network.loadingFailed', 'AllowOriginMismatch']]);
    assert.deepEqual(failures('/allowing', 'DELETE'),
      [['Network.loadingFailed', 'MethodDisallowedByPreflightResponse']]);
    assert.deepEqual(failures('/open', 'GET').map(([method]) => method),
      ['Network.responseReceived', 'Network.loadingFinished']);
  });

  test('a CORS answer shows the headers it exposes; no-cors answers are opaque; same-origin mode stays home',
    async () => {
      await client.navigate(s, `${server.base}/holder`);
      assert.deepEqual(await run(`fetch('${other}/open').then((r) => [r.type, r.headers.get('x-shown'),
        r.headers.get('x-hidden'), r.headers.get('content-language')])`), ['cors', 's', null, 'en']);
      assert.deepEqual(await run(`fetch('/open').then((r) => [r.type, r.headers.get('x-hidden')])`), ['basic', 'h']);
      server.requests.length = 0;
      assert.deepEqual(await run(`fetch('${other}/closed', { mode: 'no-cors' }).then(async (r) =>
        [r.type, r.status, r.ok, r.url, await r.text(), [...r.headers].length])`), ['opaque', 0, false, '', '', 0]);
      assert.equal(server.requests.filter((r) => r.url === '/closed').length, 1);
      assert.equal(await run(`fetch('${other}/open', { mode: 'no-cors', method: 'PUT' }).then(() => 'sent',
        (e) => e.message)`), "Failed to execute 'fetch' on 'Window': 'PUT' is unsupported in no-cors mode.");
      assert.equal(await run(`fetch('${other}/open', { mode: 'same-origin' }).then(() => 'sent', (e) => e.name)`),
        'TypeError');
      assert.ok(securityErrors().includes(`Fetch API cannot load ${other}/open. Request mode is "same-origin" but the URL's origin is not same as the request origin ${server.base}.`));
    });
});
