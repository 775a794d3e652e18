'use strict';
// Documents at file: URLs, read from disk as a desktop browser reads them:
// their type from their name's extension, a directory as an index of its
// entries, a missing file as "net::ERR_FILE_NOT_FOUND". Each read is the
// file's content at that moment, so a reload shows what the file holds now.

const fs = require('node:fs/promises');
const path = require('node:path');
const { fileURLToPath, pathToFileURL } = require('node:url');

const TYPES = {
  '.html': 'text/html', '.htm': 'text/html', '.xhtml': 'application/xhtml+xml', '.xht': 'application/xhtml+xml',
  '.xml': 'text/xml', '.svg': 'image/svg+xml', '.txt': 'text/plain', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.json': 'application/json', '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg',
  '.gif': 'image/gif', '.webp': 'image/webp', '.pdf': 'application/pdf',
};

const ERRORS = { ENOENT: 'net::ERR_FILE_NOT_FOUND', ENOTDIR: 'net::ERR_FILE_NOT_FOUND',
  EACCES: 'net::ERR_ACCESS_DENIED', EPERM: 'net::ERR_ACCESS_DENIED' };

const escape = (text) => String(text).replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);

// The index page of a directory: a link to each entry, directories first.
async function directoryIndex(dir) {
  const entries = await fs.readdir(dir, { withFileTypes: true });
  entries.sort((a, b) => (b.isDirectory() - a.isDirectory()) || a.name.localeCompare(b.name));
  const items = entries.map((e) => {
    const name = e.isDirectory() ? `${e.name}/` : e.name;
    const href = pathToFileURL(path.join(dir, e.name)).href + (e.isDirectory() ? '/' : '');
    return `<li><a href="${escape(href)}">${escape(name)}</a></li>`;
  }).join('');
  const shown = dir.endsWith('/') ? dir : `${dir}/`;
  return `<html><head><title>Index of ${escape(shown)}</title></head><body><h1>Index of ${escape(shown)}</h1>` +
    `<ul>${items}</ul></body></html>`;
}

// Reads the file or directory at `url`: {body, type} or {error}.
async function readFileURL(url) {
  let file;
  try {
    file = fileURLToPath(url);
  } catch (e) {
    return { error: 'net::ERR_INVALID_URL' };
  }
  try {
    const stat = await fs.stat(file);
    if (stat.isDirectory()) return { body: Buffer.from(await directoryIndex(file)), type: 'text/html' };
    return { body: await fs.readFile(file), type: TYPES[path.extname(file).toLowerCase()] || 'text/plain' };
  } catch (e) {
    return { error: ERRORS[e.code] || 'net::ERR_FAILED' };
  }
}

module.exports = { readFileURL };
