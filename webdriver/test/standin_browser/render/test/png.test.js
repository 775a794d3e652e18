'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { JSDOM } = require('jsdom');
const { installLayout } = require('../layout');
const { encodePng, crc32, renderViewport, screenshotPng } = require('../png');

// A decoder of its own, strict about every byte the encoder is meant to write.
function decodePng(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let pos = 8, width = 0, height = 0;
  const idat = [];
  const types = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    const crc = buf.readUInt32BE(pos + 8 + len);
    assert.equal(crc, zlib.crc32(buf.subarray(pos + 4, pos + 8 + len)), `CRC of ${type}`);
    types.push(type);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4);
      assert.deepEqual([...data.subarray(8)], [8, 6, 0, 0, 0]);
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  assert.equal(pos, buf.length);
  assert.deepEqual(types, ['IHDR', 'IDAT', 'IEND']);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  assert.equal(raw.length, (width * 4 + 1) * height);
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) {
    assert.equal(raw[y * (width * 4 + 1)], 0, 'filter type');
    raw.copy(rgba, y * width * 4, y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1));
  }
  return { width, height, rgba };
}

test('CRC-32 matches the known values', () => {
  assert.equal(crc32(Buffer.from('IEND')), 0xae426082);
  assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
  assert.equal(crc32(Buffer.alloc(0)), 0);
});

test('encoded pixels decode back unchanged', () => {
  const rgba = Buffer.alloc(3 * 2 * 4);
  for (let i = 0; i < rgba.length; ++i) rgba[i] = (i * 37) & 0xff;
  const png = decodePng(encodePng(3, 2, rgba));
  assert.deepEqual([png.width, png.height], [3, 2]);
  assert.deepEqual(png.rgba, rgba);
  assert.throws(() => encodePng(2, 2, Buffer.alloc(4)), RangeError);
});

test('a page renders its backgrounds, borders and text deterministically', () => {
  const html = `<!doctype html><body style="margin:0;background:#00ff00">
    <div style="width:20px;height:10px;background:rgb(255,0,0);border:2px solid blue"></div>
    <div style="visibility:hidden;background:red;height:4px"></div>
    <p style="margin:0;color:black">A</p>
    <div style="position:fixed;left:30px;top:0;width:5px;height:5px;background:rgba(0,0,255,0.5)"></div></body>`;
  const make = () => {
    const { window } = new JSDOM(html);
    installLayout(window, { width: 40, height: 40 });
    return window;
  };
  const window = make();
  const img = decodePng(screenshotPng(window));
  const at = (x, y) => [...img.rgba.subarray((y * img.width + x) * 4, (y * img.width + x) * 4 + 4)];
  assert.deepEqual([img.width, img.height], [40, 40]);
  assert.deepEqual(at(0, 0), [0, 0, 255, 255], 'border');
  assert.deepEqual(at(5, 5), [255, 0, 0, 255], 'background');
  assert.deepEqual(at(30, 2), [0, 128, 128, 255], 'half-transparent blue over green');
  assert.deepEqual(at(5, 15), [0, 255, 0, 255], 'hidden box is not painted');
  assert.deepEqual(at(3, 18 + 8), [0, 0, 0, 255], 'glyph block of "A"');
  assert.deepEqual(at(0, 18 + 8), [0, 255, 0, 255], 'space beside the glyph');
  // The same page gives the same bytes; a clip and scale give the asked size.
  assert.deepEqual(screenshotPng(make()), screenshotPng(window));
  const clip = renderViewport(window, { x: 2, y: 2, width: 10, height: 5, scale: 2 });
  assert.deepEqual([clip.width, clip.height], [20, 10]);
  assert.deepEqual([...clip.rgba.subarray(0, 4)], [255, 0, 0, 255]);
});
