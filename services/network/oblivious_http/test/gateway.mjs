// An Oblivious HTTP gateway made of the npm packages @hpke/core and
// bhttp-js, driven through files in a directory:
//   keys DIR [AEAD]     writes DIR/key_config (length-prefixed), DIR/private
//                       and DIR/aead; AEAD is aes128 (the default), aes256
//                       or chacha20
//   answer DIR STATUS   opens DIR/request, writes DIR/seen.json (the inner
//                       request) and DIR/response: an inner response of
//                       STATUS with body "gateway says STATUS"
//   seal PUB SEED INFO PLAINTEXT   (hex) prints enc, the first ciphertext and
//                       the 32-byte export of the empty context, one a line
import {readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import crypto from 'node:crypto';
import {Aes128Gcm, Aes256Gcm, CipherSuite, DhkemX25519HkdfSha256, HkdfSha256} from '@hpke/core';
import {BHttpDecoder, BHttpEncoder} from 'bhttp-js';

// ChaCha20-Poly1305 (HPKE AEAD 3) over node's own cipher, in the form
// @hpke/core takes an AEAD in.
class ChaCha20Poly1305 {
  id = 0x0003;
  keySize = 32;
  nonceSize = 12;
  tagSize = 16;
  createEncryptionContext(key) {
    const k = Buffer.from(key instanceof ArrayBuffer ? new Uint8Array(key) : key);
    const bytes = (b) => Buffer.from(b instanceof ArrayBuffer ? new Uint8Array(b) : b);
    return {
      async seal(iv, data, aad) {
        const c = crypto.createCipheriv('chacha20-poly1305', k, bytes(iv), {authTagLength: 16});
        c.setAAD(bytes(aad));
        const out = Buffer.concat([c.update(bytes(data)), c.final(), c.getAuthTag()]);
        return out.buffer.slice(out.byteOffset, out.byteOffset + out.length);
      },
      async open(iv, data, aad) {
        const d = bytes(data);
        const c = crypto.createDecipheriv('chacha20-poly1305', k, bytes(iv), {authTagLength: 16});
        c.setAAD(bytes(aad));
        c.setAuthTag(d.subarray(d.length - 16));
        const out = Buffer.concat([c.update(d.subarray(0, d.length - 16)), c.final()]);
        return out.buffer.slice(out.byteOffset, out.byteOffset + out.length);
      },
    };
  }
}

// Each AEAD: its HPKE form, its id, and node's cipher for the response.
const AEADS = {
  aes128: {make: () => new Aes128Gcm(), id: 1, cipher: 'aes-128-gcm', nk: 16},
  aes256: {make: () => new Aes256Gcm(), id: 2, cipher: 'aes-256-gcm', nk: 32},
  chacha20: {make: () => new ChaCha20Poly1305(), id: 3, cipher: 'chacha20-poly1305', nk: 32},
};
const suiteFor = (name) => new CipherSuite({
  kem: new DhkemX25519HkdfSha256(), kdf: new HkdfSha256(), aead: AEADS[name].make(),
});
const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const [mode, ...args] = process.argv.slice(2);
const KEY_ID = 7;

if (mode === 'keys') {
  const [dir, aead = 'aes128'] = args;
  const suite = suiteFor(aead);
  const pair = await suite.kem.generateKeyPair();
  const pub = new Uint8Array(await suite.kem.serializePublicKey(pair.publicKey));
  const priv = new Uint8Array(await suite.kem.serializePrivateKey(pair.privateKey));
  const config = Buffer.concat([
    Buffer.from([KEY_ID, 0x00, 0x20]), pub, Buffer.from([0, 4, 0, 1, 0, AEADS[aead].id])]);
  const length = Buffer.from([config.length >> 8, config.length & 255]);
  writeFileSync(join(dir, 'key_config'), Buffer.concat([length, config]));
  writeFileSync(join(dir, 'private'), priv);
  writeFileSync(join(dir, 'aead'), aead);
} else if (mode === 'answer') {
  const [dir, status] = args;
  const aead = AEADS[readFileSync(join(dir, 'aead'), 'utf8')];
  const suite = suiteFor(readFileSync(join(dir, 'aead'), 'utf8'));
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
  // The response nonce is max(Nk, Nn) bytes, Nn being 12 for all three.
  const length = Math.max(aead.nk, 12);
  const secret = Buffer.from(await recipient.export(
      new TextEncoder().encode('message/bhttp response'), length));
  const nonce = crypto.randomBytes(length);
  const salt = Buffer.concat([Buffer.from(enc), nonce]);
  const key = Buffer.from(crypto.hkdfSync('sha256', secret, salt, 'key', aead.nk));
  const iv = Buffer.from(crypto.hkdfSync('sha256', secret, salt, 'nonce', 12));
  const cipher = crypto.createCipheriv(aead.cipher, key, iv, {authTagLength: 16});
  const sealed = Buffer.concat([cipher.update(response), cipher.final(), cipher.getAuthTag()]);
  writeFileSync(join(dir, 'response'), Buffer.concat([nonce, sealed]));
} else if (mode === 'seal') {
  const [pub, seed, info, plaintext] = args;
  const suite = suiteFor('aes128');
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
