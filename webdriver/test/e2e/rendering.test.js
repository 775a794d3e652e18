'use strict';
// Pages whose boxes, input and pictures a client checks against the page's
// own CSS: actions at coordinates on floated, relatively positioned and
// rotated boxes, drag and drop, a pen's press, keys into a closed shadow
// tree, JPEG, device-pixel and whole-document screenshots, and a canvas
// drawn with many calls inside the script time-out.

const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, describe, it } = require('node:test');
const { By, Origin } = require('selenium-webdriver');
const { Command, Name } = require('selenium-webdriver/lib/command');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const { Run, pngSize } = require('./harness');

const RECORDER = `<script>
  window.seen = [];
  const id = (e) => e.composedPath()[0].id || e.composedPath()[0].localName;
  for (const type of ['click', 'dblclick', 'contextmenu', 'mousedown', 'mouseup', 'dragstart', 'drop', 'dragend'])
    document.addEventListener(type, (e) => seen.push(type + '@' + id(e)), true);
</script>`;

// Default margins stay (the body's 8px): the client computes points from them.
const PAGES = {
  '/boxes.html': `<!doctype html><title>Boxes</title><style>
    #right { float: right; width: 100px; height: 50px; background: teal }
    #shifted { position: relative; left: 120px; top: 30px; width: 60px; height: 40px; background: gold }
    #turned { position: absolute; left: 300px; top: 300px; width: 200px; height: 20px; transform: rotate(90deg) }
  </style><div id=right></div><div id=shifted></div><div id=turned></div>${RECORDER}`,
  '/drag.html': `<!doctype html><title>Drag</title>
    <div id=source draggable=true style="float:left;width:50px;height:50px;background:green"></div>
    <div id=zone style="float:right;width:100px;height:100px;background:blue"></div>
    <p><input id=field></p>
    ${RECORDER}<script>
      source.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', 'dropped'));
      zone.addEventListener('dragover', (e) => e.preventDefault());
    </script>`,
  '/pen.html': `<!doctype html><title>Pen</title><div id=area style="width:200px;height:100px"></div><script>
    window.seen = [];
    for (const type of ['pointerover', 'pointerenter', 'pointerdown', 'pointermove', 'pointerup', 'pointerout',
      'pointerleave']) area.addEventListener(type, (e) => seen.push(type + ':' + e.pointerType));
  </script>`,
  '/shadow.html': `<!doctype html><title>Shadow</title><div id=host></div><script>
    const root = host.attachShadow({ mode: 'closed' });
    root.innerHTML = '<input id=inner>';
    window.inner = root.getElementById('inner');
    window.keysAt = [];
    host.addEventListener('keydown', () => keysAt.push(root.activeElement && root.activeElement.id));
  </script>`,
  '/tall.html': `<!doctype html><title>Tall</title><div style="height:1500px;background:#eee"></div>`,
  '/canvas.html': `<!doctype html><title>Canvas</title><canvas id=c width=1000 height=1000></canvas>`,
};

function startPages() {
  const server = http.createServer((req, res) => {
    const page = PAGES[new URL(req.url, 'http://127.0.0.1').pathname];
    res.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page || 'not found');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: (name) => `http://127.0.0.1:${server.address().port}/${name}`,
    stop: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

async function perform(driver, sequences) {
  await driver.execute(new Command(Name.ACTIONS).setParameter('actions', sequences));
  await driver.execute(new Command(Name.CLEAR_ACTIONS));
}

const seen = (driver) => driver.executeScript('return seen.splice(0)');

describe('layout, input and screenshots of the stand-in', () => {
  let run;
  let driver;
  let pages;
  before(async () => {
    run = await Run.start();
    pages = await startPages();
    driver = await run.driver({ webSocketUrl: true });
  });
  after(async () => {
    if (run) await run.stopAll();
    if (pages) await pages.stop();
  });

  it('acts at points taken from the CSS of floated, shifted and rotated boxes', async () => {
    await driver.get(pages.url('boxes.html'));
    const width = await driver.executeScript('return document.documentElement.clientWidth');
    const at = (x, y) => driver.actions().move({ x, y, origin: Origin.VIEWPORT });
    // The float's right edge is the body's content edge: 8px in from the viewport's.
    await at(width - 8 - 50, 8 + 25).click().perform();
    // The shifted box moves from the body's content corner: the float beside it takes no room.
    await at(8 + 120 + 30, 8 + 30 + 20).doubleClick().perform();
    // Turned a quarter about its centre (400, 310), the bar stands upright:
    // 80px above the centre is on it, 90px to the side is not.
    await at(400, 230).contextClick().perform();
    await at(490, 310).click().perform();
    await at(400, 240).press().move({ x: 400, y: 380, origin: Origin.VIEWPORT }).release().perform();
    const events = await seen(driver);
    assert.deepEqual(events.filter((e) => /^(click|dblclick|contextmenu|mouseup)@/.test(e)), [
      'mouseup@right', 'click@right', 'mouseup@shifted', 'click@shifted', 'mouseup@shifted', 'click@shifted',
      'dblclick@shifted', 'contextmenu@turned', 'mouseup@turned', 'mouseup@html', 'click@html',
      'mouseup@turned', 'click@turned']);
  });

  it('drags an element onto a zone that takes it and into a text field', async () => {
    await driver.get(pages.url('drag.html'));
    const source = await driver.findElement(By.id('source'));
    for (const target of ['zone', 'field']) {
      await driver.actions().dragAndDrop(source, await driver.findElement(By.id(target))).perform();
    }
    assert.deepEqual((await seen(driver)).filter((e) => !/^mouse/.test(e)),
      ['dragstart@source', 'drop@zone', 'dragend@source', 'dragstart@source', 'drop@field', 'dragend@source']);
    assert.equal(await driver.findElement(By.id('field')).getAttribute('value'), 'dropped');
  });

  it('announces a pen again on its first move after the press', async () => {
    await driver.get(pages.url('pen.html'));
    const area = await driver.findElement(By.id('area'));
    await perform(driver, [{ type: 'pointer', id: 'pen', parameters: { pointerType: 'pen' }, actions: [
      { type: 'pointerMove', x: 0, y: 0, origin: area }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: 10, y: 10, origin: area }, { type: 'pointerUp', button: 0 }] }]);
    assert.deepEqual(await seen(driver), ['pointerover:pen', 'pointerenter:pen', 'pointermove:pen',
      'pointerdown:pen', 'pointerover:pen', 'pointerenter:pen', 'pointermove:pen', 'pointerup:pen']);
  });

  it('types into an input of a closed shadow tree, clicked or focused by the page', async () => {
    await driver.get(pages.url('shadow.html'));
    const inner = await driver.executeScript('return inner');
    await driver.actions().move({ origin: inner }).click().sendKeys('hi').perform();
    await driver.executeScript('inner.blur(); inner.focus()');
    await driver.actions().sendKeys('!').perform();
    assert.equal(await driver.executeScript('return inner.value'), 'hi!');
    assert.deepEqual(await driver.executeScript('return keysAt'), ['inner', 'inner', 'inner']);
  });

  it('takes JPEG, device-pixel and whole-document screenshots', async () => {
    const context = await driver.getWindowHandle();
    const bidi = await driver.getBidi();
    const shot = async (params) => {
      const reply = await bidi.send({ method: 'browsingContext.captureScreenshot', params: { context, ...params } });
      assert.ok(reply.result, JSON.stringify(reply));
      return reply.result.data;
    };
    await driver.get(pages.url('tall.html'));
    const jpeg = Buffer.from(await shot({ format: { type: 'image/jpeg', quality: 0.5 } }), 'base64');
    assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.deepEqual([...jpeg.subarray(-2)], [0xff, 0xd9]);
    const viewport = await driver.executeScript('return [innerWidth, innerHeight]');
    // The document: the body's 1500px and its margins, as wide as the viewport.
    assert.deepEqual(pngSize(await shot({ origin: 'document' })), { width: viewport[0], height: 1500 + 16 });
    const browsingContext = await BrowsingContext(driver, { browsingContextId: context });
    await browsingContext.setViewport(300, 200, 2);
    try {
      assert.deepEqual(pngSize(await shot({})), { width: 600, height: 400 });
    } finally {
      await browsingContext.setViewport(viewport[0], viewport[1], 1);
    }
  });

  it('draws a canvas with hundreds of thousands of calls within the script time-out', async () => {
    await driver.get(pages.url('canvas.html'));
    await driver.manage().setTimeouts({ script: 10000 });
    // A pixel per call, its hue the call's number: pixel 240 of the first
    // row is pure blue, the last one drawn (hue 39) orange.
    const filled = await driver.executeScript(`
      const ctx = document.getElementById('c').getContext('2d');
      for (let i = 0; i < 400000; i++) {
        ctx.fillStyle = 'hsl(' + (i % 360) + ', 100%, 50%)';
        ctx.fillRect(i % 1000, Math.floor(i / 1000), 1, 1);
      }
      return [240, 0, 999, 399].map((v, i, a) => i % 2 ? null : Array.from(ctx.getImageData(v, a[i + 1], 1, 1).data))
        .filter(Boolean);`);
    assert.deepEqual(filled, [[0, 0, 255, 255], [255, 166, 0, 255]]);
  });
});
