'use strict';
// Baseline JPEG encoding of screenshots: one frame, 8-bit YCbCr without
// chroma subsampling, the example quantisation tables scaled by quality as
// common encoders do, and the example Huffman tables.
//
// API
//   encodeJpeg(width, height, rgba, quality = 80) -> Buffer
//       rgba: width * height * 4 bytes, rows top to bottom (alpha is ignored:
//       screenshots are opaque). quality: 1 to 100.

const ZIGZAG = [
  0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21,
  28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61,
  54, 47, 55, 62, 63,
];

// In natural (row-major) order.
const LUMA_QUANT = [
  16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29,
  51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120,
  101, 72, 92, 95, 98, 112, 100, 103, 99,
];
const CHROMA_QUANT = [
  17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99,
  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
  99, 99, 99, 99, 99, 99, 99, 99,
];

// Huffman tables as (counts of codes of length 1..16, symbols).
const DC_LUMA = [[0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]];
const DC_CHROMA = [[0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]];
const AC_LUMA = [[0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], [
  0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
  0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
  0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
  0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
  0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
  0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
  0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
  0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
  0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa]];
const AC_CHROMA = [[0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], [
  0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
  0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
  0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
  0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
  0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
  0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
  0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
  0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
  0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa]];

// symbol -> [code, length] for a table given as (counts, symbols).
function huffmanCodes([counts, symbols]) {
  const codes = new Map();
  let code = 0, k = 0;
  for (let len = 1; len <= 16; ++len) {
    for (let i = 0; i < counts[len - 1]; ++i) codes.set(symbols[k++], [code++, len]);
    code <<= 1;
  }
  return codes;
}

const CODES = {
  dcLuma: huffmanCodes(DC_LUMA), acLuma: huffmanCodes(AC_LUMA),
  dcChroma: huffmanCodes(DC_CHROMA), acChroma: huffmanCodes(AC_CHROMA),
};

// cos((2x + 1) u pi / 16), by u * 8 + x.
const COS = (() => {
  const t = new Float64Array(64);
  for (let u = 0; u < 8; ++u) for (let x = 0; x < 8; ++x) t[u * 8 + x] = Math.cos(((2 * x + 1) * u * Math.PI) / 16);
  return t;
})();

// The quality scaling of the widely used reference encoder.
function scaledTable(base, quality) {
  const q = Math.min(100, Math.max(1, Math.round(quality)));
  const factor = q < 50 ? 5000 / q : 200 - q * 2;
  return base.map((v) => Math.min(255, Math.max(1, Math.floor((v * factor + 50) / 100))));
}

class BitWriter {
  constructor() {
    this.bytes = [];
    this.acc = 0;
    this.count = 0;
  }

  // Appends the low `length` bits of `code` (at most 16), most significant first.
  write(code, length) {
    this.acc = (this.acc << length) | (code & ((1 << length) - 1));
    this.count += length;
    while (this.count >= 8) {
      this.count -= 8;
      const byte = (this.acc >> this.count) & 0xff;
      this.bytes.push(byte);
      if (byte === 0xff) this.bytes.push(0);   // a data 0xFF is stuffed
    }
    this.acc &= (1 << this.count) - 1;
  }

  // Pads the last byte with ones, as the format asks.
  finish() {
    if (this.count > 0) this.write((1 << (8 - this.count)) - 1, 8 - this.count);
    return Buffer.from(this.bytes);
  }
}

// Number of bits of |v| and the bits that stand for v.
function magnitude(v) {
  const a = Math.abs(v);
  let size = 0;
  while ((1 << size) <= a) ++size;
  return [size, v < 0 ? v + (1 << size) - 1 : v];
}

// Scratch rows of the transform, reused block after block.
const TMP = new Float64Array(64);
const NATURAL = new Int32Array(64);
const ZZ = new Int32Array(64);

// Forward DCT of a block of level-shifted samples, quantised, in zigzag order
// (in a buffer the next block reuses).
function transformBlock(block, quant) {
  const tmp = TMP;
  for (let y = 0; y < 8; ++y) {
    for (let u = 0; u < 8; ++u) {
      let s = 0;
      for (let x = 0; x < 8; ++x) s += block[y * 8 + x] * COS[u * 8 + x];
      tmp[y * 8 + u] = s * (u === 0 ? Math.SQRT1_2 : 1) / 2;
    }
  }
  const out = NATURAL;
  for (let u = 0; u < 8; ++u) {
    for (let v = 0; v < 8; ++v) {
      let s = 0;
      for (let y = 0; y < 8; ++y) s += tmp[y * 8 + u] * COS[v * 8 + y];
      const coef = s * (v === 0 ? Math.SQRT1_2 : 1) / 2;
      const natural = v * 8 + u;
      out[natural] = Math.round(coef / quant[natural]);
    }
  }
  for (let i = 0; i < 64; ++i) ZZ[i] = out[ZIGZAG[i]];
  return ZZ;
}

function encodeBlock(bits, zz, previousDc, dcCodes, acCodes) {
  const [dcSize, dcBits] = magnitude(zz[0] - previousDc);
  const [dcCode, dcLen] = dcCodes.get(dcSize);
  bits.write(dcCode, dcLen);
  if (dcSize) bits.write(dcBits, dcSize);
  let run = 0;
  for (let i = 1; i < 64; ++i) {
    if (zz[i] === 0) { ++run; continue; }
    while (run > 15) {
      const [zrl, zrlLen] = acCodes.get(0xf0);
      bits.write(zrl, zrlLen);
      run -= 16;
    }
    const [size, value] = magnitude(zz[i]);
    const [code, len] = acCodes.get((run << 4) | size);
    bits.write(code, len);
    bits.write(value, size);
    run = 0;
  }
  if (run > 0) {
    const [eob, eobLen] = acCodes.get(0x00);
    bits.write(eob, eobLen);
  }
  return zz[0];
}

function segment(marker, body) {
  const head = Buffer.from([0xff, marker, ((body.length + 2) >> 8) & 0xff, (body.length + 2) & 0xff]);
  return Buffer.concat([head, Buffer.from(body)]);
}

function headers(width, height, lumaQ, chromaQ) {
  const dqt = [0, ...ZIGZAG.map((i) => lumaQ[i]), 1, ...ZIGZAG.map((i) => chromaQ[i])];
  const sof = [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1];
  const dht = [];
  for (const [id, [counts, symbols]] of [[0x00, DC_LUMA], [0x10, AC_LUMA], [0x01, DC_CHROMA], [0x11, AC_CHROMA]]) {
    dht.push(id, ...counts, ...symbols);
  }
  const sos = [3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0];
  return [
    Buffer.from([0xff, 0xd8]),
    segment(0xe0, [0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]),
    segment(0xdb, dqt), segment(0xc0, sof), segment(0xc4, dht), segment(0xda, sos),
  ];
}

function encodeJpeg(width, height, rgba, quality = 80) {
  width |= 0; height |= 0;
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) throw new RangeError('image size out of range');
  if (rgba.length !== width * height * 4) throw new RangeError('pixel buffer does not match the size');
  const lumaQ = scaledTable(LUMA_QUANT, quality);
  const chromaQ = scaledTable(CHROMA_QUANT, quality);
  const bits = new BitWriter();
  const blocks = [new Float64Array(64), new Float64Array(64), new Float64Array(64)];
  const dc = [0, 0, 0];
  for (let by = 0; by < height; by += 8) {
    for (let bx = 0; bx < width; bx += 8) {
      for (let j = 0; j < 64; ++j) {
        // Blocks past the edge repeat the last row and column.
        const x = Math.min(width - 1, bx + (j & 7));
        const y = Math.min(height - 1, by + (j >> 3));
        const i = (y * width + x) * 4;
        const r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
        blocks[0][j] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
        blocks[1][j] = -0.168736 * r - 0.331264 * g + 0.5 * b;
        blocks[2][j] = 0.5 * r - 0.418688 * g - 0.081312 * b;
      }
      dc[0] = encodeBlock(bits, transformBlock(blocks[0], lumaQ), dc[0], CODES.dcLuma, CODES.acLuma);
      dc[1] = encodeBlock(bits, transformBlock(blocks[1], chromaQ), dc[1], CODES.dcChroma, CODES.acChroma);
      dc[2] = encodeBlock(bits, transformBlock(blocks[2], chromaQ), dc[2], CODES.dcChroma, CODES.acChroma);
    }
  }
  return Buffer.concat([...headers(width, height, lumaQ, chromaQ), bits.finish(), Buffer.from([0xff, 0xd9])]);
}

module.exports = { encodeJpeg };
