'use strict';
// Images pages load (through the network layer) and draw on canvases: the
// way a test compares two screenshots is to load both into images and read
// their pixels back from a canvas.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');
const { encodePng } = require('../render/png');

// A 2x2 PNG: green on the top row, translucent blue below.
const DOT = encodePng(2, 2, Buffer.from([0, 200, 0, 255, 0, 200, 0, 255, 0, 0, 255, 128, 0, 0, 255, 128]));

describe('images', () => {
  let server;
  let client;
  let s;
  let origin;

  before(async () => {
    server = await startPageServer({
      '/page': { body: '<title>images</title><script>window.seen = [];</script>' +
        '<img id="dot" src="/dot.png" onload="seen.push(\'dot load\')" onerror="seen.push(\'dot error\')">' +
        '<img id="gone" src="/gone.png" onload="seen.push(\'gone load\')" onerror="seen.push(\'gone error\')">' +
        '<div id="red" style="width: 30px; height: 20px; background: rgb(255, 0, 0)"></div>' },
      '/dot.png': { body: DOT, headers: { 'Content-Type': 'image/png' } },
    });
    origin = `http://127.0.0.1:${server.port}`;
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.send('Network.enable', {}, s);
    await client.navigate(s, `${origin}/page`);
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  test('a page\'s images load through the network layer, or fail, before its load event', async () => {
    assert.deepEqual(await client.evaluate(s, `[seen.slice().sort(), document.getElementById('dot').naturalWidth,
      document.getElementById('dot').complete, document.getElementById('gone').naturalWidth]`),
    [['dot load', 'gone error'], 2, true, 0]);
    const images = client.events.filter((e) => e.method === 'Network.requestWillBeSent' && e.params.type === 'Image')
      .map((e) => e.params.request.url.replace(origin, '')).sort();
    assert.deepEqual(images, ['/dot.png', '/gone.png']);
    assert.equal(server.requests.filter((r) => r.url === '/dot.png').length, 1);
    // Drawn on a canvas, the image's pixels read back as they were encoded.
    assert.deepEqual(await client.evaluate(s, `(() => {
      const canvas = document.createElement('canvas');
      const ctx = canvas.getContext('2d');
      ctx.drawImage(document.getElementById('dot'), 0, 0);
      return [Array.from(ctx.getImageData(1, 0, 1, 1).data), Array.from(ctx.getImageData(0, 1, 1, 1).data)];
    })()`), [[0, 200, 0, 255], [0, 0, 255, 128]]);
  });

  test('a screenshot loaded into an image and drawn on a canvas shows the page', async () => {
    const { data } = await client.send('Page.captureScreenshot', { clip: { x: 0, y: 0, width: 60, height: 60, scale: 1 } }, s);
    const seen = await client.evaluate(s, `(() => {
      const img = new Image();
      img.src = 'data:image/png;base64,${data}';
      return new Promise((resolve) => { img.onload = () => {
        const canvas = document.createElement('canvas');
        canvas.width = img.width;
        canvas.height = img.height;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(img, 0, 0);
        const red = document.getElementById('red').getBoundingClientRect();
        resolve([img.width, img.height, Array.from(ctx.getImageData(red.x + 2, red.y + 2, 1, 1).data),
          Array.from(ctx.getImageData(red.x + 35, red.y + 2, 1, 1).data)]);
      }; img.onerror = () => resolve('error'); });
    })()`);
    assert.deepEqual(seen, [60, 60, [255, 0, 0, 255], [255, 255, 255, 255]]);
  });
});
