// The second HTTP/1 response parser the response fuzzer holds ours
// against: Node's own, without any of its lenient flags. Reads requests
// from stdin, each a 4-byte little-endian length and that many bytes of
// one response as it came off the wire, and answers each on stdout with a
// 4-byte length and lines of text (hex for every received byte string):
//   headers <major> <minor> <status> <reason hex>
//   field <name hex> <value hex>        (in order, duplicates kept)
//   body <hex>                          (the payload, chunk framing removed)
//   complete                            (the message ended)
//   error <code>                        (the parser refused the bytes)
'use strict';
const { HTTPParser } = require('_http_common');

const hex = (text) => Buffer.from(text, 'latin1').toString('hex');

function parse(bytes) {
  const lines = [];
  let complete = false;
  const parser = new HTTPParser();
  parser.initialize(HTTPParser.RESPONSE, {}, 0, 0);
  parser[HTTPParser.kOnHeadersComplete] =
      (major, minor, fields, method, url, status, reason) => {
        lines.push(`headers ${major} ${minor} ${status} ${hex(reason || '')}`);
        for (let i = 0; i + 1 < fields.length; i += 2)
          lines.push(`field ${hex(fields[i])} ${hex(fields[i + 1])}`);
        return 0;
      };
  parser[HTTPParser.kOnBody] = (chunk) => {
    if (!complete) lines.push(`body ${chunk.toString('hex')}`);
  };
  parser[HTTPParser.kOnMessageComplete] = () => {
    if (!complete) lines.push('complete');
    complete = true;
  };
  const result = parser.execute(bytes);
  // Bytes after the end of the message would start another one; only the
  // first is compared.
  if (result instanceof Error && !complete) lines.push(`error ${result.code}`);
  parser.close();
  return lines.join('\n') + '\n';
}

let pending = Buffer.alloc(0);
process.stdin.on('data', (data) => {
  pending = Buffer.concat([pending, data]);
  while (pending.length >= 4) {
    const length = pending.readUInt32LE(0);
    if (pending.length < 4 + length) break;
    const reply = Buffer.from(parse(pending.subarray(4, 4 + length)), 'latin1');
    pending = pending.subarray(4 + length);
    const header = Buffer.alloc(4);
    header.writeUInt32LE(reply.length, 0);
    process.stdout.write(Buffer.concat([header, reply]));
  }
});
process.stdin.on('end', () => process.exit(0));
