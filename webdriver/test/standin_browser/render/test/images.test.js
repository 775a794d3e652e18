'use strict';
// Images: PNG decoding checked against the PNG files of the system's PDF
// renderer (its PNG encoder filters lines as it sees fit), the sizes other
// formats state, and <img> elements that load, size their box, draw on
// canvases and show in screenshots.

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { JSDOM } = require('jsdom');
const { installLayout } = require('../layout');
const { installCanvas } = require('../canvas2d');
const { decodePng, encodePng, renderViewport } = require('../png');
const { printToPdf } = require('../pdf');
const { decodeImage } = require('../images');

function pageWindow(body) {
  const { window } = new JSDOM(`<!doctype html><body style="margin:0">${body}</body>`, { resources: 'usable' });
  installLayout(window);
  installCanvas(window);
  return window;
}

// The header of a binary PPM/PGM/PBM file ends after its third (PBM: second)
// number; the samples follow.
function netpbmSamples(buf) {
  const kind = buf.toString('latin1', 0, 2);
  const fields = kind === 'P4' ? 3 : 4;
  let at = 0;
  for (let seen = 0; seen < fields; ++seen) {
    while (/\s/.test(String.fromCharCode(buf[at]))) at++;
    while (!/\s/.test(String.fromCharCode(buf[at]))) at++;
  }
  return buf.subarray(at + 1);
}

test('PNG files of the system\'s renderer decode to the pixels it writes as netpbm', () => {
  const window = pageWindow('<canvas id="c" width="40" height="30"></canvas>');
  const ctx = window.document.getElementById('c').getContext('2d');
  const noise = crypto.randomBytes(40 * 30 * 3);
  for (let y = 0; y < 30; ++y) {
    for (let x = 0; x < 40; ++x) {
      // Noisy pixels and a smooth band, so that the encoder picks different filters.
      const i = (y * 40 + x) * 3;
      ctx.fillStyle = y < 15 ? `#${noise.toString('hex', i, i + 3)}` : `rgb(${x * 6}, ${y * 8}, 90)`;
      ctx.fillRect(x, y, 1, 1);
    }
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'images-test-'));
  try {
    const file = path.join(dir, 'page.pdf');
    fs.writeFileSync(file, printToPdf(window, { marginTop: 0, marginLeft: 0 }));
    const render = (...args) => childProcess.execFileSync('pdftoppm',
      ['-r', '96', '-W', '40', '-H', '30', ...args, file], { timeout: 20000 });
    const cases = [
      { mode: [], channels: 3 },
      { mode: ['-gray'], channels: 1 },
      { mode: ['-mono'], channels: 1, bits: true },
    ];
    for (const { mode, channels, bits } of cases) {
      const png = decodePng(render('-png', ...mode));
      assert.ok(png, mode.join(' ') || 'rgb');
      assert.deepEqual([png.width, png.height], [40, 30]);
      const samples = netpbmSamples(render(...mode));
      for (let p = 0; p < 40 * 30; ++p) {
        const want = bits
          ? Array(3).fill((samples[Math.floor(p / 40) * 5 + ((p % 40) >> 3)] >> (7 - (p % 8))) & 1 ? 0 : 255)
          : channels === 1 ? Array(3).fill(samples[p]) : [...samples.subarray(p * 3, p * 3 + 3)];
        const got = [...png.rgba.subarray(p * 4, p * 4 + 4)];
        assert.deepEqual(got, [...want, 255], `${mode.join(' ') || 'rgb'} pixel ${p}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A PNG written here: `lines` are the filtered lines of each pass.
function pngFile(header, lines, extra = []) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    return Buffer.concat([head, body, Buffer.alloc(4)]);  // the decoder does not check CRCs
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(header.width, 0);
  ihdr.writeUInt32BE(header.height, 4);
  ihdr[8] = header.depth;
  ihdr[9] = header.color;
  ihdr[12] = header.interlace ? 1 : 0;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    ...extra.map(([type, body]) => chunk(type, Buffer.from(body))),
    chunk('IDAT', zlib.deflateSync(Buffer.from(lines.flat()))), chunk('IEND', Buffer.alloc(0))]);
}

test('palettes with transparency, packed pixels, every filter and interlaced passes', () => {
  // 2 bits a pixel from a palette of three colours, the third transparent.
  const palette = [['PLTE', [255, 0, 0, 0, 255, 0, 0, 0, 255]], ['tRNS', [255, 255, 0]]];
  const packed = decodePng(pngFile({ width: 5, height: 1, depth: 2, color: 3 }, [[0, 0b00011000, 0b01000000]], palette));
  assert.deepEqual([...packed.rgba], [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 255]);
  // Grey and alpha, 8 bits, a line of each filter: None, Sub, Up, Average, Paeth.
  const gray = decodePng(pngFile({ width: 2, height: 5, depth: 8, color: 4 }, [
    [0, 10, 255, 20, 128], [1, 5, 255, 5, 0], [2, 1, 0, 1, 0], [3, 4, 128, 4, 0], [4, 0, 0, 0, 0]]));
  const grays = [];
  for (let i = 0; i < gray.rgba.length; i += 4) grays.push([gray.rgba[i], gray.rgba[i + 3]]);
  // Sub adds the left pixel, Up the one above, Average half their sum,
  // Paeth the predicted neighbour (above, here).
  assert.deepEqual(grays, [[10, 255], [20, 128], [5, 255], [10, 255], [6, 255], [11, 255],
    [7, 255], [4 + 9, 255], [7, 255], [13, 255]]);
  // A 3x3 RGB image in Adam7 order: the passes hold pixels (0,0); (2,0);
  // (0,2) (2,2); (1,0) (1,2); then the middle row.
  const pixel = (x, y) => [x * 50, y * 50, 7];
  const order = [[[0, 0]], [[2, 0]], [[0, 2], [2, 2]], [[1, 0]], [[1, 2]], [[0, 1], [1, 1], [2, 1]]];
  const lines = order.map((row) => [0, ...row.flatMap(([x, y]) => pixel(x, y))]);
  const interlaced = decodePng(pngFile({ width: 3, height: 3, depth: 8, color: 2, interlace: true }, lines));
  for (let y = 0; y < 3; ++y) {
    for (let x = 0; x < 3; ++x) {
      assert.deepEqual([...interlaced.rgba.subarray((y * 3 + x) * 4, (y * 3 + x) * 4 + 4)], [...pixel(x, y), 255]);
    }
  }
  // Damaged files decode to nothing.
  assert.equal(decodePng(Buffer.from('not a png')), null);
  assert.equal(decodePng(pngFile({ width: 2, height: 2, depth: 8, color: 2 }, [[0, 1, 2, 3]])), null, 'short data');
  assert.equal(decodePng(pngFile({ width: 1, height: 1, depth: 8, color: 2 }, [[9, 1, 2, 3]])), null, 'bad filter');
});

test('other formats give the size their header states', () => {
  const gif = Buffer.from('GIF89a\x21\x00\x0b\x00\x00\x00\x00', 'latin1');
  const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0, 0, 0xff, 0xc2, 0x00, 0x11, 0x08, 0x00, 0x30,
    0x01, 0x40, 0x03, 0, 0, 0, 0, 0, 0]);
  const bmp = Buffer.alloc(30);
  bmp.write('BM', 0, 'latin1');
  bmp.writeInt32LE(7, 18);
  bmp.writeInt32LE(-9, 22);  // top-down rows
  const svg = (attrs) => Buffer.from(`<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" ${attrs}></svg>`);
  const cases = [
    [gif, [33, 11]], [jpeg, [320, 48]], [bmp, [7, 9]],
    [svg('width="120" height="40px"'), [120, 40]], [svg('viewBox="0 0 50 25"'), [50, 25]],
    [svg('width="100" viewBox="0 0 50 25"'), [100, 50]], [svg(''), [300, 150]],
  ];
  for (const [data, size] of cases) {
    const image = decodeImage(data);
    assert.deepEqual([image.width, image.height, image.rgba], [...size, null], data.toString('latin1', 0, 12));
  }
  assert.equal(decodeImage(Buffer.from('plain text')), null);
});

test('an <img> loads, takes its natural size, draws on a canvas and shows in a screenshot', async () => {
  const rgba = Buffer.alloc(4 * 2 * 4);
  for (let i = 0; i < 8; ++i) rgba.set(i % 4 < 2 ? [250, 0, 0, 255] : [0, 0, 250, 255], i * 4);
  const src = `data:image/png;base64,${encodePng(4, 2, rgba).toString('base64')}`;
  const window = pageWindow(`<img id="a" src="${src}"><img id="b" src="${src}" width="40">` +
    '<img id="broken" src="data:image/png;base64,AAAA">');
  const doc = window.document;
  const events = [];
  const settled = (img) => new Promise((resolve) => {
    const done = (e) => { events.push(`${img.id} ${e.type}`); resolve(); };
    if (img.complete) resolve();
    img.addEventListener('load', done);
    img.addEventListener('error', done);
  });
  await Promise.all(['a', 'b', 'broken'].map((id) => settled(doc.getElementById(id))));
  assert.deepEqual(events.sort(), ['a load', 'b load', 'broken error']);
  const a = doc.getElementById('a');
  const b = doc.getElementById('b');
  assert.deepEqual([a.complete, a.naturalWidth, a.naturalHeight, a.width], [true, 4, 2, 4]);
  assert.deepEqual([a.getBoundingClientRect().width, a.getBoundingClientRect().height], [4, 2]);
  assert.deepEqual([b.getBoundingClientRect().width, b.getBoundingClientRect().height], [40, 20], 'aspect ratio kept');
  const broken = doc.getElementById('broken');
  assert.deepEqual([broken.complete, broken.naturalWidth], [true, 0]);
  await a.decode();
  await assert.rejects(broken.decode(), { name: 'EncodingError' });

  const canvas = doc.createElement('canvas');
  const ctx = canvas.getContext('2d');
  ctx.drawImage(a, 0, 0, 8, 4);
  assert.deepEqual([...ctx.getImageData(3, 1, 1, 1).data], [250, 0, 0, 255]);
  assert.deepEqual([...ctx.getImageData(4, 1, 1, 1).data], [0, 0, 250, 255]);
  // The scaled image in the screenshot: red on its left half, blue on its right.
  const shot = renderViewport(window, { x: 0, y: 0, width: 100, height: 40 });
  const at = (x, y) => [...shot.rgba.subarray((y * shot.width + x) * 4, (y * shot.width + x) * 4 + 3)];
  const left = b.getBoundingClientRect().x;
  const top = Math.ceil(b.getBoundingClientRect().y);
  assert.deepEqual(at(left + 5, top + 5), [250, 0, 0]);
  assert.deepEqual(at(left + 35, top + 5), [0, 0, 250]);
  // Printed, each loaded image is an image of its pixels (the broken one is not).
  const pdf = printToPdf(window, {}).toString('latin1');
  assert.equal([...pdf.matchAll(/\/Subtype \/Image \/Width 4 \/Height 2 /g)].length, 2);
  assert.equal([...pdf.matchAll(/\/Subtype \/Image /g)].length, 2);
});
