'use strict';
// Extensions loaded from an unpacked directory (Extensions.loadUnpacked)
// and uninstalled by their id, for a browser started with extension
// debugging; a page's exposed protocol has them only when it inherits the
// browser's permissions. An extension's id comes from the "key" of its
// manifest when it has one, else from its directory's path: 32 letters "a"
// to "p", the first 16 bytes of a SHA-256 in hexadecimal with each digit d
// written as "a" + d.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { serverError, required } = require('./protocol_error');

function requireExtensionDebugging(browser, scope) {
  const conn = scope && browser.connections.get(scope.conn);
  if (!browser.config.extensionDebugging || (conn && conn.internal && !conn.inheritPermissions)) {
    throw serverError('Method not available.');
  }
}

function idOf(bytes) {
  const hex = crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 32);
  return [...hex].map((d) => String.fromCharCode(97 + parseInt(d, 16))).join('');
}

// The manifest of the directory, checked as a browser checks it first.
function readManifest(directory) {
  let text;
  try {
    text = fs.readFileSync(path.join(directory, 'manifest.json'), 'utf8');
  } catch (e) {
    throw serverError('Manifest file is missing or unreadable');
  }
  let manifest;
  try {
    manifest = JSON.parse(text);
  } catch (e) {
    throw serverError('Manifest is not valid JSON.');
  }
  if (!manifest || typeof manifest !== 'object' || Array.isArray(manifest)) {
    throw serverError('Manifest is not a dictionary.');
  }
  for (const name of ['name', 'version']) {
    if (typeof manifest[name] !== 'string' || !manifest[name]) {
      throw serverError(`Required value '${name}' is missing or invalid.`);
    }
  }
  return manifest;
}

function installed(browser) {
  if (!browser.extensions) browser.extensions = new Map();
  return browser.extensions;
}

const handlers = {
  'Extensions.loadUnpacked': (b, p, scope) => {
    requireExtensionDebugging(b, scope);
    const directory = path.resolve(required(p, 'path', 'string'));
    const manifest = readManifest(directory);
    const id = typeof manifest.key === 'string' ? idOf(Buffer.from(manifest.key, 'base64')) : idOf(directory);
    installed(b).set(id, { path: directory, manifest });
    return { id };
  },
  'Extensions.uninstall': (b, p, scope) => {
    requireExtensionDebugging(b, scope);
    const id = required(p, 'id', 'string');
    if (!installed(b).delete(id)) throw serverError('Uninstall failed. Reason: could not find extension.');
    return {};
  },
};

module.exports = { handlers, idOf };
