// An Oblivious HTTP gateway made of the npm packages @hpke/core and
// bhttp-js, driven through files in a directory:
//   keys DIR            writes DIR/key_config (length-prefixed) and DIR/private
//   answer DIR STATUS   opens DIR/request, writes DIR/seen.json (the inner
//                       request) and DIR/response: an inner response of
//                       STATUS with body "gateway says STATUS"
//   seal PUB SEED INFO PLAINTEXT   (hex) prints enc, the first ciphertext and
//                       the 32-byte export of the empty context, one a line
import {readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import crypto from 'node:crypto';
import {Aes128Gcm, CipherSuite, DhkemX25519HkdfSha256, HkdfSha256} from '@hpke/core';
import {BHttpDecoder, BHttpEncoder} from 'bhttp-js';

const suite = new CipherSuite({
  kem: new DhkemX25519HkdfSha256(), kdf: new HkdfSha256(), aead: new Aes128Gcm(),
});
const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const [mode, ...args] = process.argv.slice(2);
const KEY_ID = 7;

if (mode === 'keys') {
  const [dir] = args;
  const pair = await suite.kem.generateKeyPair();
  const pub = new Uint8Array(await suite.kem.serializePublicKey(pair.publicKey));
  const priv = new Uint8Array(await suite.kem.serializePrivateKey(pair.privateKey));
  const config = Buffer.concat([
    Buffer.from([KEY_ID, 0x00, 0x20]), pub, Buffer.from([0, 4, 0, 1, 0, 1])]);
  const length = Buffer.from([config.length >> 8, config.length & 255]);
  writeFileSync(join(dir, 'key_config'), Buffer.concat([length, config]));
  writeFileSync(join(dir, 'private'), priv);
} else if (mode === 'answer') {
  const [dir, status] = args;
  const request = new Uint8Array(readFileSync(join(dir, 'request')));
  const header = request.slice(0, 7);
  const enc = request.slice(7, 39);
  const info = Buffer.concat([Buffer.from('message/bhttp request\0'), header]);
  const recipientKey = await suite.kem.deserializePrivateKey(
      new Uint8Array(readFileSync(join(dir, 'private'))).buffer);
  const recipient = await suite.createRecipientContext({recipientKey, enc, info});
  const plaintext = new Uint8Array(await recipient.open(request.slice(39)));
  const inner = new BHttpDecoder().decodeRequest(plaintext);
  writeFileSync(join(dir, 'seen.json'), JSON.stringify({
    method: inner.method, url: inner.url,
    headers: [...inner.headers.entries()], body: await inner.text(),
  }));
  const body = `gateway says ${status}`;
  const response = await new BHttpEncoder().encodeResponse(new Response(
      body, {status: Number(status), headers: {'x-gateway': 'node'}}));
  const secret = Buffer.from(await recipient.export(
      new TextEncoder().encode('message/bhttp response'), 16));
  const nonce = crypto.randomBytes(16);
  const salt = Buffer.concat([Buffer.from(enc), nonce]);
  const key = Buffer.from(crypto.hkdfSync('sha256', secret, salt, 'key', 16));
  const iv = Buffer.from(crypto.hkdfSync('sha256', secret, salt, 'nonce', 12));
  const cipher = crypto.createCipheriv('aes-128-gcm', key, iv);
  const sealed = Buffer.concat([cipher.update(response), cipher.final(), cipher.getAuthTag()]);
  writeFileSync(join(dir, 'response'), Buffer.concat([nonce, sealed]));
} else if (mode === 'seal') {
  const [pub, seed, info, plaintext] = args;
  const recipientPublicKey = await suite.kem.deserializePublicKey(unhex(pub).buffer);
  const sender = await suite.createSenderContext({
    recipientPublicKey, ekm: unhex(seed).buffer, info: unhex(info).buffer,
  });
  console.log(hex(sender.enc));
  console.log(hex(await sender.seal(unhex(plaintext).buffer)));
  console.log(hex(await sender.export(new Uint8Array(0).buffer, 32)));
} else {
  throw new Error(`unknown mode ${mode}`);
}
