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

  test('margins that leave no room on the paper are refused; those that leave some print', async () => {
    const EMPTY = 'invalid print parameters: content area is empty';
    // [parameters (inches, on US Letter with 0.4 margins unless named), the outcome]
    const cases = [
      [{ marginTop: 5.5, marginBottom: 5.5 }, EMPTY],
      [{ marginLeft: 4, marginRight: 4.5 }, EMPTY],
      [{ paperWidth: 3, marginLeft: 2, marginRight: 1 }, EMPTY],
      [{ paperHeight: 1, marginTop: 0.6 }, EMPTY],
      [{ marginTop: 5, marginBottom: 5.9 }, 'printed'],
      [{ paperWidth: 3, marginLeft: 1, marginRight: 1 }, 'printed'],
      [{ marginTop: 0, marginBottom: 0, marginLeft: 0, marginRight: 0 }, 'printed'],
    ];
    for (const [params, expected] of cases) {
      const reply = await client.sendRaw('Page.printToPDF', params, s);
      const outcome = reply.error ? reply.error.message : pageCount(reply.result.data) > 0 ? 'printed' : 'no pages';
      assert.equal(outcome, expected, JSON.stringify(params));
    }
  });

  test('forced page breaks make the pages that ranges select', async () => {
    await client.navigate(s, 'data:text/html,' + encodeURIComponent('<style>div { page-break-after: always }</style>' +
      Array.from({ length: 10 }, (_, i) => `<div>Page ${i + 1}</div>`).join('')));
    const printed = async (pageRanges) => {
      const pdf = Buffer.from((await client.send('Page.printToPDF', { pageRanges }, s)).data, 'base64').toString('latin1');
      return [...pdf.matchAll(/\((Page \d+)\) Tj/g)].map((m) => Number(m[1].slice(5)));
    };
    const cases = [['', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]], ['2-4', [2, 3, 4]], ['2-4, 3-5', [2, 3, 4, 5]],
      ['9-', [9, 10]], ['-2', [1, 2]], ['7', [7]], ['-2, 9-, 7', [1, 2, 7, 9, 10]], ['-5, 2-', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]]];
    for (const [ranges, pages] of cases) assert.deepEqual(await printed(ranges), pages, ranges);
    await client.navigate(s, LONG_PAGE);
  });

  test('a canvas of random pixels prints as a large document with its image', async () => {
    await client.navigate(s, 'data:text/html,<canvas id="image"></canvas>');
    await client.evaluate(s, `(() => {
      const canvas = document.getElementById('image');
      const context = canvas.getContext('2d');
      canvas.width = 700;
      canvas.height = 300;
      for (let x = 0; x < 700; ++x) {
        for (let y = 0; y < 300; ++y) {
          context.fillStyle = '#' + Math.floor(Math.random() * 0xffffff).toString(16);
          context.fillRect(x, y, 1, 1);
        }
      }
    })()`);
    const pdf = Buffer.from((await client.send('Page.printToPDF', {}, s)).data, 'base64');
    assert.ok(pdf.length > 500000, `${pdf.length} bytes`);
    assert.match(pdf.toString('latin1'), /\/Subtype \/Image \/Width 700 \/Height 300 /);
    assert.equal(pageCount(pdf.toString('base64')), 1);
    await client.navigate(s, LONG_PAGE);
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
