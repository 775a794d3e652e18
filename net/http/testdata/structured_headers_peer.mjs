// Parses every input of a corpus as an item, a list and a dictionary with
// the npm package structured-headers and serialises what it parsed back.
//
// usage: node structured_headers_peer.mjs PACKAGE_DIR INPUTS_JSON OUTPUT
//
// INPUTS_JSON holds an array of strings. OUTPUT receives three lines per
// input, one per kind ("item", "list", "dictionary"), each
// "INDEX<tab>KIND<tab>VALUE<tab>SERIALIZED": VALUE is null when the package
// refuses the text, else the JSON description below; SERIALIZED is the JSON
// string the package writes the parsed value back as, or null.
//
// Descriptions: a bare item is [kind, x] with kind "number" (x the number's
// shortest text: the package has one number type), "string", "token",
// "bytes" (x in padded base64), "boolean" (x true or false), or "other" for
// kinds outside the item types of RFC 8941 (dates, display strings).
// Parameters are [[key, bare], ...]; an item is {"item":bare,"params":P};
// an inner list is {"inner":[item,...],"params":P}; a list is [member,...];
// a dictionary is [[key,member],...].

import { readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [packageDir, inputsPath, outputPath] = process.argv.slice(2);
const sh = await import(
    pathToFileURL(path.join(packageDir, 'dist', 'index.js')).href);

function bare(value) {
  if (typeof value === 'number') return ['number', String(value)];
  if (typeof value === 'string') return ['string', value];
  if (typeof value === 'boolean') return ['boolean', value];
  if (value instanceof sh.Token) return ['token', value.toString()];
  if (value instanceof ArrayBuffer) {
    return ['bytes', Buffer.from(value).toString('base64')];
  }
  return ['other', String(value)];
}

function params(map) {
  return Array.from(map, ([key, value]) => [key, bare(value)]);
}

function item(value) {
  return {item: bare(value[0]), params: params(value[1])};
}

function member(value) {
  if (sh.isInnerList(value)) {
    return {inner: value[0].map(item), params: params(value[1])};
  }
  return item(value);
}

function attempt(parse, describe, serialize) {
  let parsed;
  try {
    parsed = parse();
  } catch (e) {
    return null;
  }
  let serialized = null;
  try {
    serialized = serialize(parsed);
  } catch (e) {
    serialized = null;
  }
  return {value: describe(parsed), serialized};
}

const inputs = JSON.parse(readFileSync(inputsPath, 'utf8'));
const lines = [];
inputs.forEach((text, index) => {
  const kinds = [
    ['item', () => sh.parseItem(text), item, sh.serializeItem],
    ['list', () => sh.parseList(text), (list) => list.map(member),
     sh.serializeList],
    ['dictionary', () => sh.parseDictionary(text),
     (dictionary) => Array.from(dictionary, ([k, v]) => [k, member(v)]),
     sh.serializeDictionary],
  ];
  for (const [kind, parse, describe, serialize] of kinds) {
    const result = attempt(parse, describe, serialize);
    const value = result ? JSON.stringify(result.value) : 'null';
    const serialized = result ? JSON.stringify(result.serialized) : 'null';
    lines.push(`${index}\t${kind}\t${value}\t${serialized}`);
  }
});
writeFileSync(outputPath, lines.join('\n') + '\n');
