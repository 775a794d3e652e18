// Writes bundles made by the npm packages wbn (format b2) and wbn-sign
// (Ed25519 and ECDSA P-256 integrity blocks) into the directory given as
// the first argument, with manifest.json describing what each holds.
import {writeFileSync} from 'node:fs';
import {join} from 'node:path';
import crypto from 'node:crypto';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const wbn = require('wbn');
const sign = await import('wbn-sign');

const out = process.argv[2];
const manifest = {};

function plainBundle() {
  const builder = new wbn.BundleBuilder('b2');
  builder.setPrimaryURL('https://example.test/');
  builder.addExchange('https://example.test/', 200,
                      {'Content-Type': 'text/html'}, '<p>hello</p>');
  builder.addExchange('https://example.test/style.css', 200,
                      {'Content-Type': 'text/css', 'X-Extra': 'yes'},
                      'p { color: red }');
  builder.addExchange('https://example.test/missing', 404,
                      {'Content-Type': 'text/plain'}, 'not here');
  return builder.createBundle();
}

const bundle = plainBundle();
writeFileSync(join(out, 'plain.wbn'), bundle);
manifest['plain.wbn'] = {integrityBlockLength: 0};

for (const [name, keys] of [
       ['ed25519.swbn', crypto.generateKeyPairSync('ed25519')],
       ['ecdsa.swbn', crypto.generateKeyPairSync('ec', {namedCurve: 'P-256'})],
     ]) {
  const id = new sign.WebBundleId(keys.privateKey).serialize();
  const signer = new sign.IntegrityBlockSigner(
      bundle, id, [new sign.NodeCryptoSigningStrategy(keys.privateKey)]);
  const {integrityBlock, signedWebBundle} = await signer.sign();
  writeFileSync(join(out, name), signedWebBundle);
  manifest[name] = {
    integrityBlockLength: integrityBlock.length,
    webBundleId: id,
    publicKey: Buffer.from(sign.getRawPublicKey(keys.publicKey)).toString('hex'),
  };
}
writeFileSync(join(out, 'manifest.json'), JSON.stringify(manifest));
