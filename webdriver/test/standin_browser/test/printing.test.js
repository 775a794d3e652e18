'use strict';
// Printing a long page with page ranges as the server sends them (one
// string of ranges, open-ended ones too), and pages drawing on a canvas.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');

const LONG_PAGE = 'data:text/html,' + encodeURIComponent('<body style="margin:0">' +
  Array.from({ length: 400 }, (_, i) => `<div>line ${i}</div>`).join('') +
  '<canvas id="c" width="20" height="10"></canvas>');

function pageCount(base64) {
  const pdf = Buffer.from(base64, 'base64').toString('latin1');
  return Number(/\/Count (\d+)/.exec(pdf)[1]);
}

describe('printing and canvases', () => {
  let client;
  let s;

  before(async () => {
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, LONG_PAGE);
  });
  after(async () => { if (client) await client.close(); });

  test('page ranges: closed, single, open at either end, past the end; refused ones', async () => {
    const print = (pageRanges) => client.sendRaw('Page.printToPDF', { pageRanges }, s);
    const all = pageCount((await print('')).result.data);
    assert.ok(all > 5, `a long document: ${all} pages`);
    const counts = [];
    for (const ranges of ['1-2', '3', '-2', `${all - 1}-`, '2, 1-3', `${all}-${all + 5}`, `1, ${all + 3}`]) {
      counts.push(pageCount((await print(ranges)).result.data));
    }
    assert.deepEqual(counts, [2, 1, 2, 2, 3, 1, 1]);
    for (const ranges of ['-', '3-1', 'a', `${all + 1}`, '1-2-3']) {
      const reply = await print(ranges);
      assert.match(reply.error && reply.error.message, /invalid page range/, ranges);
    }
  });

  test('a page draws on a 2D canvas and reads its pixels back', async () => {
    assert.deepEqual(await client.evaluate(s, `(() => {
      const ctx = document.getElementById('c').getContext('2d');
      ctx.fillStyle = 'rgb(10, 20, 30)';
      ctx.fillRect(0, 0, 5, 5);
      return [ctx instanceof CanvasRenderingContext2D, Array.from(ctx.getImageData(1, 1, 1, 1).data),
        document.getElementById('c').toDataURL().startsWith('data:image/png;base64,')];
    })()`), [true, [10, 20, 30, 255], true]);
  });
});
