'use strict';
// The stand-in's 2D canvas context: drawing state, paths filled and
// stroked into the bitmap, pixels read and written, canvases drawn into one
// another, PNG export, and the bitmap in screenshots.

const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { JSDOM, VirtualConsole } = require('jsdom');
const { installLayout } = require('../layout');
const { installCanvas } = require('../canvas2d');
const { renderViewport } = require('../png');

function page(body) {
  const { window } = new JSDOM(`<!doctype html><body style="margin:0">${body}</body>`,
    { virtualConsole: new VirtualConsole() });
  installLayout(window, { width: 200, height: 100 });
  installCanvas(window);
  return window;
}

const pixel = (ctx, x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data);

test('a 2D context with state, paths, transforms and pixels', () => {
  const window = page('<canvas id=c width=40 height=20></canvas>');
  const canvas = window.document.getElementById('c');
  const ctx = canvas.getContext('2d');
  assert.ok(ctx instanceof window.CanvasRenderingContext2D);
  assert.equal(canvas.getContext('2d'), ctx, 'one context per canvas');
  assert.equal(canvas.getContext('webgl'), null);
  assert.equal(ctx.canvas, canvas);
  // Styles serialize as browsers do; a colour they cannot parse is ignored.
  ctx.fillStyle = 'rgb(255, 0, 0)';
  assert.equal(ctx.fillStyle, '#ff0000');
  ctx.fillStyle = 'no such colour';
  assert.equal(ctx.fillStyle, '#ff0000');
  ctx.save();
  ctx.fillStyle = 'rgba(0, 0, 255, 0.5)';
  assert.equal(ctx.fillStyle, 'rgba(0, 0, 255, 0.5)');
  ctx.restore();
  assert.equal(ctx.fillStyle, '#ff0000');

  ctx.fillRect(0, 0, 10, 10);
  assert.deepEqual(pixel(ctx, 5, 5), [255, 0, 0, 255]);
  assert.deepEqual(pixel(ctx, 10, 5), [0, 0, 0, 0], 'the rect ends at x 10');
  ctx.translate(20, 0);
  ctx.fillStyle = '#00ff00';
  ctx.beginPath();
  ctx.arc(5, 10, 5, 0, Math.PI * 2);
  ctx.fill();
  assert.deepEqual(pixel(ctx, 25, 10), [0, 255, 0, 255], 'the circle\'s centre, translated');
  assert.deepEqual(pixel(ctx, 20, 5), [0, 0, 0, 0], 'outside the circle, inside its square');
  // A point to test is in canvas pixels, whatever the transform.
  assert.deepEqual([ctx.isPointInPath(25, 10), ctx.isPointInPath(5, 10)], [true, false]);
  ctx.resetTransform();
  ctx.clearRect(0, 0, 5, 20);
  assert.deepEqual([pixel(ctx, 2, 2), pixel(ctx, 7, 2)], [[0, 0, 0, 0], [255, 0, 0, 255]]);
  // Half-transparent blue over red.
  ctx.fillStyle = 'rgba(0, 0, 255, 0.5)';
  ctx.fillRect(5, 0, 5, 5);
  assert.deepEqual(pixel(ctx, 7, 2), [128, 0, 128, 255]);
  ctx.strokeStyle = '#000';
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.moveTo(0, 15);
  ctx.lineTo(40, 15);
  ctx.stroke();
  assert.deepEqual([pixel(ctx, 30, 14), pixel(ctx, 30, 15), pixel(ctx, 30, 16)].map((p) => p[3]), [255, 255, 0]);

  const data = ctx.createImageData(2, 1);
  data.data.set([1, 2, 3, 255, 4, 5, 6, 255]);
  ctx.putImageData(data, 38, 0);
  assert.deepEqual(Array.from(ctx.getImageData(38, 0, 2, 1).data), [1, 2, 3, 255, 4, 5, 6, 255]);
  assert.equal(ctx.measureText('abcd').width, 20, '10px font: 5px a character');
  // Setting the size clears the bitmap.
  canvas.width = 40;
  assert.deepEqual(pixel(ctx, 7, 2), [0, 0, 0, 0]);
});

test('canvases draw into each other, export PNG and show in screenshots', () => {
  const window = page('<canvas id=a width=4 height=4 style="width:8px;height:8px;display:block"></canvas><canvas id=b width=4 height=4></canvas>');
  const a = window.document.getElementById('a');
  const b = window.document.getElementById('b');
  const actx = a.getContext('2d');
  actx.fillStyle = '#0000ff';
  actx.fillRect(0, 0, 2, 4);
  const bctx = b.getContext('2d');
  bctx.drawImage(a, 0, 0, 4, 4, 0, 0, 2, 2);
  assert.deepEqual([pixel(bctx, 0, 0), pixel(bctx, 1, 1), pixel(bctx, 2, 0)],
    [[0, 0, 255, 255], [0, 0, 0, 0], [0, 0, 0, 0]]);
  const url = a.toDataURL();
  const png = Buffer.from(url.slice('data:image/png;base64,'.length), 'base64');
  assert.equal(png.readUInt32BE(16), 4);
  let off = 8;
  const idat = [];
  while (off < png.length) {
    const len = png.readUInt32BE(off);
    if (png.toString('ascii', off + 4, off + 8) === 'IDAT') idat.push(png.subarray(off + 8, off + 8 + len));
    off += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  assert.deepEqual(Array.from(raw.subarray(1, 9)), [0, 0, 255, 255, 0, 0, 255, 255]);
  // The screenshot shows canvas a's blue left half over its 8px box.
  const shot = renderViewport(window, { x: 0, y: 0, width: 8, height: 8 });
  const at = (x, y) => Array.from(shot.rgba.subarray((y * 8 + x) * 4, (y * 8 + x) * 4 + 4));
  assert.deepEqual([at(1, 1), at(6, 1)], [[0, 0, 255, 255], [255, 255, 255, 255]]);
});

test('clipping regions, ellipses, rounded rectangles and Path2D objects', () => {
  const window = page('<canvas id=c width=40 height=40></canvas>');
  const ctx = window.document.getElementById('c').getContext('2d');
  // A clip limits every later drawing until the state that set it is restored.
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, 20, 20);
  ctx.clip();
  ctx.fillStyle = 'rgb(255, 0, 0)';
  ctx.fillRect(10, 10, 20, 20);
  assert.deepEqual([pixel(ctx, 15, 15), pixel(ctx, 25, 15), pixel(ctx, 15, 25)],
    [[255, 0, 0, 255], [0, 0, 0, 0], [0, 0, 0, 0]]);
  ctx.clearRect(0, 0, 40, 40);
  assert.deepEqual(pixel(ctx, 15, 15), [0, 0, 0, 0]);
  ctx.restore();
  ctx.fillRect(10, 10, 20, 20);
  assert.deepEqual(pixel(ctx, 25, 25), [0, 0, 0, 255], 'the clip and the red style end with restore');
  ctx.clearRect(0, 0, 40, 40);

  // An ellipse 18 wide and 6 high, rotated a quarter turn: tall, not wide.
  ctx.beginPath();
  ctx.ellipse(20, 20, 18, 6, Math.PI / 2, 0, 2 * Math.PI);
  ctx.fill();
  assert.deepEqual([pixel(ctx, 20, 4)[3], pixel(ctx, 4, 20)[3], pixel(ctx, 24, 20)[3]], [255, 0, 255]);
  ctx.clearRect(0, 0, 40, 40);
  // A rounded rectangle leaves its corners out.
  ctx.beginPath();
  ctx.roundRect(0, 0, 40, 40, [12]);
  ctx.fill();
  assert.deepEqual([pixel(ctx, 1, 1)[3], pixel(ctx, 20, 1)[3], pixel(ctx, 38, 38)[3], pixel(ctx, 20, 20)[3]],
    [0, 255, 0, 255]);
  assert.throws(() => ctx.roundRect(0, 0, 1, 1, [-1]), { name: 'IndexSizeError' });
  ctx.clearRect(0, 0, 40, 40);

  // A Path2D is drawn under the transform of the time it is drawn; the
  // current path is left as it was.
  const path = new window.Path2D();
  path.rect(0, 0, 5, 5);
  const copy = new window.Path2D(path);
  copy.rect(20, 30, 5, 5);
  ctx.beginPath();
  ctx.rect(10, 10, 2, 2);
  ctx.translate(10, 0);
  ctx.fillStyle = 'rgb(0, 0, 255)';
  ctx.fill(copy);
  ctx.resetTransform();
  assert.deepEqual([pixel(ctx, 12, 2), pixel(ctx, 2, 2)[3], pixel(ctx, 32, 32)], [[0, 0, 255, 255], 0, [0, 0, 255, 255]]);
  assert.deepEqual([ctx.isPointInPath(11, 11), ctx.isPointInPath(path, 3, 3), ctx.isPointInPath(path, 8, 3)],
    [true, true, false]);
  ctx.lineWidth = 2;
  assert.deepEqual([ctx.isPointInStroke(path, 5, 2), ctx.isPointInStroke(path, 2, 2)], [true, false]);
  // Clipping to a Path2D with the even-odd rule leaves a hole.
  const ring = new window.Path2D();
  ring.rect(0, 0, 40, 40);
  ring.rect(10, 10, 20, 20);
  ctx.clearRect(0, 0, 40, 40);
  ctx.clip(ring, 'evenodd');
  ctx.fillRect(0, 0, 40, 40);
  assert.deepEqual([pixel(ctx, 5, 5)[3], pixel(ctx, 20, 20)[3]], [255, 0]);
});

test('many rectangles: each with the colour set just before, blended, clipped; hsl() colours', () => {
  const window = page('<canvas id=c width=300 height=200 style="width:150px;height:100px"></canvas>');
  const ctx = window.document.getElementById('c').getContext('2d');
  // A row per colour, a rectangle per pixel, as pages that draw data do.
  for (let i = 0; i < 300 * 50; i++) {
    ctx.fillStyle = `rgb(${i % 256}, ${Math.floor(i / 300)}, 7)`;
    ctx.fillRect(i % 300, Math.floor(i / 300), 1, 1);
  }
  ctx.fillStyle = 'rgba(0, 0, 255, 0.5)';
  ctx.fillRect(0, 60, 10, 10);
  ctx.fillRect(0, 60, 10, 10);
  ctx.save();
  ctx.beginPath();
  ctx.rect(100, 60, 5, 5);
  ctx.clip();
  ctx.fillStyle = 'hsl(120, 100%, 25%)';
  ctx.fillRect(95, 55, 20, 20);
  ctx.restore();
  ctx.fillStyle = 'hsla(240deg 100% 50% / 100%)';
  ctx.fillRect(0, 100, 1, 1);
  const cases = [
    [299, 49, [(300 * 49 + 299) % 256, 49, 7, 255]],
    [5, 65, [0, 0, 255, 192]],
    [102, 62, [0, 128, 0, 255]], [96, 62, [0, 0, 0, 0]],
    [0, 100, [0, 0, 255, 255]],
  ];
  for (const [x, y, want] of cases) assert.deepEqual(pixel(ctx, x, y), want, `${x},${y}`);
  // Screenshots show the bitmap scaled to the element's box: device pixel
  // (x, y) takes the bitmap's pixel under its centre, (2x + 1, 2y + 1).
  const shot = renderViewport(window, { x: 0, y: 0, width: 150, height: 100 });
  const at = (x, y) => Array.from(shot.rgba.subarray((y * 150 + x) * 4, (y * 150 + x) * 4 + 4));
  assert.deepEqual([at(149, 24), at(51, 31)], [[(300 * 49 + 299) % 256, 49, 7, 255], [0, 128, 0, 255]]);
});
