'use strict';
// Images of <img> elements (and of `new Image()`). jsdom fetches and decodes
// them only through a native canvas package, which the stand-in does
// without: left alone, an image never loads, its load and error events never
// fire and it has no natural size, so a page that waits for an image (to
// draw it on a canvas, say) waits for ever.
//
// Requiring this module patches jsdom's image element once for every
// window: setting `src` fetches the image through the document's resource
// loader (so the browser's network layer, interception and cookies apply),
// decodes it and fires `load`, or `error` when it cannot be loaded or
// decoded. PNG images are decoded to pixels; GIF, JPEG, BMP, WebP and SVG
// images give their size only and draw as transparent pixels.
//
// imageOf(element) -> {width, height, rgba | null} of a loaded <img>, or null.

const { serializeURL } = require('whatwg-url');
const ImageImpl = require('jsdom/lib/jsdom/living/nodes/HTMLImageElement-impl.js').implementation;
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');
const { decodePng } = require('./png');

const decoded = new WeakMap();  // image element impl -> {width, height, rgba}

function imageOf(element) {
  const impl = idlUtils.implForWrapper(element) || element;
  return decoded.get(impl) || null;
}

// The size a header states, for the formats decoded no further.
function sizeOnly(buf) {
  const dims = (width, height) => (width > 0 && height > 0 ? { width, height, rgba: null } : null);
  if (buf.length >= 10 && buf.toString('latin1', 0, 4) === 'GIF8') return dims(buf.readUInt16LE(6), buf.readUInt16LE(8));
  if (buf.length >= 26 && buf.toString('latin1', 0, 2) === 'BM') {
    return dims(Math.abs(buf.readInt32LE(18)), Math.abs(buf.readInt32LE(22)));
  }
  if (buf.length >= 30 && buf.toString('latin1', 0, 4) === 'RIFF' && buf.toString('latin1', 8, 12) === 'WEBP') {
    const kind = buf.toString('latin1', 12, 16);
    if (kind === 'VP8X') return dims(1 + buf.readUIntLE(24, 3), 1 + buf.readUIntLE(27, 3));
    if (kind === 'VP8 ') return dims(buf.readUInt16LE(26) & 0x3fff, buf.readUInt16LE(28) & 0x3fff);
    if (kind === 'VP8L') {
      const bits = buf.readUInt32LE(21);
      return dims((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    return null;
  }
  if (buf.length >= 4 && buf[0] === 0xff && buf[1] === 0xd8) return jpegSize(buf);
  const text = buf.toString('utf8', 0, Math.min(buf.length, 4096));
  const svg = /<svg\b[^>]*>/.exec(text);
  if (svg) {
    const attr = (name) => {
      const m = new RegExp(`\\s${name}\\s*=\\s*["']\\s*([\\d.]+)(px)?\\s*["']`).exec(svg[0]);
      return m ? Math.round(Number(m[1])) : 0;
    };
    const box = /\sviewBox\s*=\s*["']\s*[-\d.]+[\s,]+[-\d.]+[\s,]+([\d.]+)[\s,]+([\d.]+)\s*["']/.exec(svg[0]);
    let width = attr('width');
    let height = attr('height');
    if (box && (!width || !height)) {
      const [bw, bh] = [Number(box[1]), Number(box[2])];
      if (!width && !height) [width, height] = [Math.round(bw), Math.round(bh)];
      else if (!width) width = Math.round((height * bw) / bh);
      else height = Math.round((width * bh) / bw);
    }
    return dims(width || 300, height || 150);
  }
  return null;
}

// A JPEG's size from its start-of-frame segment.
function jpegSize(buf) {
  for (let at = 2; at + 9 < buf.length;) {
    if (buf[at] !== 0xff) return null;
    const marker = buf[at + 1];
    if (marker === 0xff) { at += 1; continue; }
    const length = buf.readUInt16BE(at + 2);
    const frame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
    if (frame) {
      const height = buf.readUInt16BE(at + 5);
      const width = buf.readUInt16BE(at + 7);
      return width > 0 && height > 0 ? { width, height, rgba: null } : null;
    }
    at += 2 + length;
  }
  return null;
}

function decodeImage(data) {
  const buf = Buffer.from(data || '');
  return decodePng(buf) || sizeOnly(buf);
}

// The layout sizes images by their natural size: it lays the page out
// again once one has loaded.
function relayout(document) {
  const { layoutOf } = require('./layout');  // layout.js sizes images through this module
  const window = document._defaultView;
  const layout = window && (layoutOf(window._globalProxy || window) || layoutOf(window));
  if (layout) layout.invalidate();
}

ImageImpl.prototype._updateTheImageData = function updateTheImageData() {
  const document = this._ownerDocument;
  if (!document._defaultView) return;
  decoded.delete(this);
  this._currentSrc = null;
  this._currentRequestState = 'unavailable';
  const serial = (this._imageRequestSerial || 0) + 1;
  this._imageRequestSerial = serial;
  const src = this.getAttributeNS(null, 'src');
  if (src === null || src === '') return;
  const urlRecord = document.encodingParseAURL(src);
  if (urlRecord === null) {
    this._currentRequestState = 'broken';
    return;
  }
  let request = null;
  request = document._resourceLoader.fetch(serializeURL(urlRecord), {
    element: this,
    onLoad: (data) => {
      if (this._imageRequestSerial !== serial) return;
      const response = request && request.response;
      const image = response && response.statusCode !== undefined && response.statusCode !== 200
        ? null : decodeImage(data);
      if (!image) {
        this._currentRequestState = 'broken';
        throw new Error('the image could not be decoded');
      }
      decoded.set(this, image);
      this._currentSrc = src;
      this._currentRequestState = 'completely available';
      relayout(document);
    },
    onError: () => {
      if (this._imageRequestSerial === serial) this._currentRequestState = 'broken';
    },
  });
  if (!request) this._currentRequestState = 'broken';
};

// A new source loads the image again; a new width does not (jsdom's own
// element would fetch it once more).
ImageImpl.prototype._attrModified = function attrModified(name, value, oldValue) {
  if (name === 'src' || (name === 'srcset' && value !== oldValue)) this._updateTheImageData();
  Object.getPrototypeOf(ImageImpl.prototype)._attrModified.call(this, name, value, oldValue);
};

for (const [name, key] of [['naturalWidth', 'width'], ['naturalHeight', 'height']]) {
  Object.defineProperty(ImageImpl.prototype, name, {
    configurable: true,
    get() {
      const image = decoded.get(this);
      return image ? image[key] : 0;
    },
  });
}

// `img.decode()` resolves once the image is available and rejects when it
// is broken.
function installImages(window) {
  const proto = window.HTMLImageElement && window.HTMLImageElement.prototype;
  if (!proto || proto.decode) return;
  Object.defineProperty(proto, 'decode', {
    configurable: true,
    writable: true,
    value() {
      const img = this;
      return new window.Promise((resolve, reject) => {
        const settle = () => {
          if (imageOf(img)) resolve();
          else reject(new window.DOMException('The source image cannot be decoded.', 'EncodingError'));
        };
        if (img.complete) { settle(); return; }
        img.addEventListener('load', settle, { once: true });
        img.addEventListener('error', settle, { once: true });
      });
    },
  });
}

module.exports = { imageOf, installImages, decodeImage };
