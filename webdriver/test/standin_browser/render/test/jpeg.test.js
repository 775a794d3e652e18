'use strict';
// Baseline JPEG encoding: the file's structure, the quality's tables and,
// where the system's JPEG decoder is installed, the pixels it decodes to.

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const { encodeJpeg } = require('../jpeg');

// The segments of a JPEG file up to the scan: [marker, body].
function segments(jpeg) {
  assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8], 'start of image');
  assert.deepEqual([...jpeg.subarray(-2)], [0xff, 0xd9], 'end of image');
  const out = [];
  for (let at = 2; at < jpeg.length;) {
    assert.equal(jpeg[at], 0xff, `marker at ${at}`);
    const marker = jpeg[at + 1];
    const length = jpeg.readUInt16BE(at + 2);
    out.push([marker, jpeg.subarray(at + 4, at + 2 + length)]);
    if (marker === 0xda) break;
    at += 2 + length;
  }
  return out;
}

// Left half red, right half blue, a grey bottom row.
function picture(width, height) {
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const colour = y === height - 1 && height > 2 ? [128, 128, 128] : x < width / 2 ? [255, 0, 0] : [0, 0, 255];
      rgba.set([...colour, 255], (y * width + x) * 4);
    }
  }
  return rgba;
}

test('a baseline frame of the image\'s size, three components, the tables and one scan', () => {
  for (const [width, height] of [[1, 1], [8, 8], [37, 21], [300, 2]]) {
    const parts = segments(encodeJpeg(width, height, picture(width, height)));
    assert.deepEqual(parts.map(([m]) => m), [0xe0, 0xdb, 0xc0, 0xc4, 0xda], `${width}x${height}`);
    const frame = parts[2][1];
    assert.deepEqual([frame[0], frame.readUInt16BE(1), frame.readUInt16BE(3), frame[5]], [8, height, width, 3]);
  }
  assert.throws(() => encodeJpeg(2, 2, Buffer.alloc(4)), RangeError);
});

test('quality scales the quantisation tables and the size', () => {
  const rgba = picture(64, 64);
  const firstLuma = (quality) => segments(encodeJpeg(64, 64, rgba, quality))[1][1][1];
  assert.deepEqual([firstLuma(50), firstLuma(100), firstLuma(10)], [16, 1, 80]);
  assert.ok(encodeJpeg(64, 64, rgba, 95).length > encodeJpeg(64, 64, rgba, 20).length);
});

const djpeg = childProcess.spawnSync('djpeg', ['-version'], { encoding: 'utf8' });
test('the system\'s decoder reads back the colours', { skip: djpeg.error ? 'no djpeg here' : false }, () => {
  const [width, height] = [37, 21];
  const decoded = childProcess.spawnSync('djpeg', ['-pnm'], { input: encodeJpeg(width, height, picture(width, height), 90),
    timeout: 10000 });
  assert.equal(decoded.status, 0, String(decoded.stderr));
  const ppm = decoded.stdout;
  const pixels = ppm.subarray(ppm.length - width * height * 3);
  const at = (x, y) => [...pixels.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)];
  const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 12);
  for (const [x, y, want] of [[3, 3, [255, 0, 0]], [30, 8, [0, 0, 255]], [20, 20, [128, 128, 128]]]) {
    assert.ok(near(at(x, y), want), `${x},${y}: ${at(x, y)}`);
  }
});
