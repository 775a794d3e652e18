// Encodes the requests and responses described by the JSON on standard
// input with the npm package bhttp-js and prints one hex line per case.
import {BHttpEncoder} from 'bhttp-js';

const input = JSON.parse(await new Promise((resolve) => {
  let text = '';
  process.stdin.on('data', (chunk) => text += chunk);
  process.stdin.on('end', () => resolve(text));
}));
const encoder = new BHttpEncoder();
for (const c of input.requests) {
  const init = {method: c.method, headers: c.headers};
  if (c.body) init.body = c.body;
  const bytes = await encoder.encodeRequest(new Request(c.url, init));
  console.log(Buffer.from(bytes).toString('hex'));
}
for (const c of input.responses) {
  const bytes = await encoder.encodeResponse(
      new Response(c.body || null, {status: c.status, headers: c.headers}));
  console.log(Buffer.from(bytes).toString('hex'));
}
