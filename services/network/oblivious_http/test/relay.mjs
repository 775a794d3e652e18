// An Oblivious HTTP relay and gateway in one HTTPS server on 127.0.0.1,
// made of node:https, @hpke/core and bhttp-js, for the request handler's
// round trips. Usage: relay.mjs DIR, where DIR holds cert.pem and key.pem.
// Once listening it writes DIR/key_config (length-prefixed) and then
// DIR/port. Paths:
//   POST /relay       opens the encapsulated request, writes DIR/seen.json
//                     (the inner request) and answers an inner response
//                     whose status is the last path segment of the inner
//                     URL (200 when that is no number), body
//                     "gateway says STATUS", under an outer 200
//   POST /relay-500   answers 500 without opening anything
// It stops by itself after 120 seconds.
import {readFileSync, writeFileSync, renameSync} from 'node:fs';
import {join} from 'node:path';
import https from 'node:https';
import crypto from 'node:crypto';
import {Aes128Gcm, CipherSuite, DhkemX25519HkdfSha256, HkdfSha256} from '@hpke/core';
import {BHttpDecoder, BHttpEncoder} from 'bhttp-js';

const dir = process.argv[2];
const KEY_ID = 9;
const suite = new CipherSuite({
  kem: new DhkemX25519HkdfSha256(), kdf: new HkdfSha256(), aead: new Aes128Gcm(),
});
const pair = await suite.kem.generateKeyPair();
const pub = new Uint8Array(await suite.kem.serializePublicKey(pair.publicKey));
const config = Buffer.concat([
  Buffer.from([KEY_ID, 0x00, 0x20]), pub, Buffer.from([0, 4, 0, 1, 0, 1])]);

async function answer(request) {
  const header = request.subarray(0, 7);
  const enc = request.subarray(7, 39);
  const info = Buffer.concat([Buffer.from('message/bhttp request\0'), header]);
  const recipient = await suite.createRecipientContext(
      {recipientKey: pair.privateKey, enc, info});
  const plaintext = new Uint8Array(await recipient.open(request.subarray(39)));
  const inner = new BHttpDecoder().decodeRequest(plaintext);
  writeFileSync(join(dir, 'seen.json'), JSON.stringify({
    method: inner.method, url: inner.url, length: plaintext.length,
    headers: [...inner.headers.entries()].map(([k, v]) => `${k}: ${v}\n`).join(''),
    body: await inner.text(),
  }));
  const last = new URL(inner.url).pathname.split('/').pop();
  const status = /^[0-9]{3}$/.test(last) ? Number(last) : 200;
  const response = await new BHttpEncoder().encodeResponse(new Response(
      status === 204 || status === 304 ? null : `gateway says ${status}`,
      {status, headers: {'x-gateway': 'node'}}));
  const secret = Buffer.from(await recipient.export(
      new TextEncoder().encode('message/bhttp response'), 16));
  const nonce = crypto.randomBytes(16);
  const salt = Buffer.concat([Buffer.from(enc), nonce]);
  const key = Buffer.from(crypto.hkdfSync('sha256', secret, salt, 'key', 16));
  const iv = Buffer.from(crypto.hkdfSync('sha256', secret, salt, 'nonce', 12));
  const cipher = crypto.createCipheriv('aes-128-gcm', key, iv);
  return Buffer.concat([nonce, cipher.update(response), cipher.final(),
                        cipher.getAuthTag()]);
}

const server = https.createServer({
  cert: readFileSync(join(dir, 'cert.pem')), key: readFileSync(join(dir, 'key.pem')),
}, (req, res) => {
  const parts = [];
  req.on('data', (part) => parts.push(part));
  req.on('end', async () => {
    if (req.url === '/relay-500') {
      res.writeHead(500, {'content-type': 'text/plain'}).end('relay broke');
      return;
    }
    try {
      const body = await answer(Buffer.concat(parts));
      res.writeHead(200, {'content-type': 'message/ohttp-res'}).end(body);
    } catch (e) {
      res.writeHead(400).end(String(e));
    }
  });
});
server.listen(0, '127.0.0.1', () => {
  const length = Buffer.from([config.length >> 8, config.length & 255]);
  writeFileSync(join(dir, 'key_config'), Buffer.concat([length, config]));
  writeFileSync(join(dir, 'port.tmp'), String(server.address().port));
  renameSync(join(dir, 'port.tmp'), join(dir, 'port'));
});
setTimeout(() => process.exit(0), 120000).unref();
setTimeout(() => server.close(), 120000);
