// Writes the subresource bundles of the bundle loading tests, made by the
// npm package wbn (format b2), into the directory given as the first
// argument.
import {writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const wbn = require('wbn');

const out = process.argv[2];

const served = new wbn.BundleBuilder('b2');
served.addExchange('https://bundle.test/script.js', 200,
                   {'Content-Type': 'text/javascript',
                    'X-Content-Type-Options': 'sniff'},
                   'console.log("from the bundle");');
served.addExchange('https://bundle.test/style.css', 200,
                   {'Content-Type': 'text/css'}, 'p { color: red }');
served.addExchange('https://bundle.test/not-modified', 304, {}, '');
served.addExchange('https://bundle.test/auction-only', 200,
                   {'Content-Type': 'text/plain', 'Ad-Auction-Only': 'TRUE'},
                   'for auctions');
served.addExchange('https://bundle.test/first-header-decides', 200,
                   {'Content-Type': 'text/plain', 'Ad-Auction-Only': 'false',
                    'X-FLEDGE-Auction-Only': 'true'},
                   'for everyone');
served.addExchange('https://bundle.test/secret.json', 200,
                   {'Content-Type': 'application/json'}, '{"secret": 42}');
writeFileSync(join(out, 'served.wbn'), served.createBundle());

// Over the 10 MiB a process may hold.
const big = new wbn.BundleBuilder('b2');
big.addExchange('https://bundle.test/big', 200,
                {'Content-Type': 'application/octet-stream'},
                Buffer.alloc(10 * 1024 * 1024 + 4096, 0x61));
writeFileSync(join(out, 'big.wbn'), big.createBundle());
