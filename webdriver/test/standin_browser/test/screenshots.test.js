'use strict';
// Page.captureScreenshot as the server sends it: the format and quality
// asked, device pixels of the emulated ratio, a clip in page coordinates
// at its own scale, and the whole document beyond the viewport.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { decodePng } = require('../render/png');

const PAGE = `<!doctype html><body style="margin:0;background:#fff">
<div style="height:1500px;width:200px;background:rgb(0,0,255)"></div>`;

let client;
let session;
before(async () => {
  client = await ProtocolClient.launch();
  ({ pageSession: session } = await client.attachFirstPage());
  await client.navigate(session, `data:text/html,${encodeURIComponent(PAGE)}`);
});
after(async () => { if (client) await client.close(); });

const shot = async (params) => Buffer.from((await client.send('Page.captureScreenshot', params, session)).data, 'base64');
const size = (png) => { const d = decodePng(png); return [d.width, d.height]; };

test('the format asked: JPEG of its quality, else PNG', async () => {
  const low = await shot({ format: 'jpeg', quality: 10 });
  const high = await shot({ format: 'jpeg', quality: 95 });
  for (const jpeg of [low, high]) {
    assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.deepEqual([...jpeg.subarray(-2)], [0xff, 0xd9]);
  }
  assert.ok(high.length > low.length, `${high.length} > ${low.length}`);
  assert.deepEqual(size(await shot({ format: 'png' })), [800, 600]);
});

test('device pixels: the emulated ratio times the clip\'s scale; the whole document beyond the viewport', async () => {
  await client.send('Runtime.evaluate', { expression: 'scrollTo(0, 100)' }, session);
  const cases = [
    [{}, [800, 600]],
    // The document's full height, from its top whatever the scroll.
    [{ captureBeyondViewport: true }, [800, 1500]],
    [{ clip: { x: 0, y: 1400, width: 300, height: 100, scale: 1 }, captureBeyondViewport: true }, [300, 100]],
  ];
  for (const [params, want] of cases) assert.deepEqual(size(await shot(params)), want, JSON.stringify(params));
  // The clip is in page coordinates: its right half lies past the blue column.
  const clipped = decodePng(await shot({ clip: { x: 100, y: 1400, width: 200, height: 100, scale: 1 },
    captureBeyondViewport: true }));
  const pixel = (x, y) => [...clipped.rgba.subarray((y * clipped.width + x) * 4, (y * clipped.width + x) * 4 + 3)];
  assert.deepEqual([pixel(10, 50), pixel(150, 50)], [[0, 0, 255], [255, 255, 255]]);
  await client.send('Emulation.setDeviceMetricsOverride', { width: 400, height: 300, deviceScaleFactor: 2, mobile: false },
    session);
  try {
    assert.deepEqual(size(await shot({})), [800, 600]);
    assert.deepEqual(size(await shot({ clip: { x: 0, y: 0, width: 50, height: 40, scale: 1.5 } })), [150, 120]);
  } finally {
    await client.send('Emulation.clearDeviceMetricsOverride', {}, session);
  }
});
