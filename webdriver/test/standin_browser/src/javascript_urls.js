'use strict';
// javascript: URLs that a link or a form of a page leads to. jsdom only runs
// those a script assigns to the location; a link or form navigation to one
// would otherwise load it as a document. A browser runs the URL's script in
// the window it targets, in a task of its own, and a string it answers
// replaces that document, at the same URL.

const { percentDecodeString } = require('whatwg-url');
const reportException = require('jsdom/lib/jsdom/living/helpers/runtime-script-errors.js');

function isJavaScriptURL(url) {
  return /^\s*javascript:/i.test(String(url));
}

// The script a javascript: URL holds.
function scriptOf(url) {
  const text = String(url).trim().slice('javascript:'.length);
  return Buffer.from(percentDecodeString(text)).toString();
}

// Runs the script of `url` in `win` once the current task is over.
// `replaceDocument(markup)` is called with a string the script answers.
function runJavaScriptURL(win, url, replaceDocument) {
  const source = scriptOf(url);
  const document = win.document;
  setTimeout(() => {
    if (win.document !== document) return;
    let result;
    try {
      result = win.eval(source);
    } catch (e) {
      reportException(win, e, String(url));
      return;
    }
    if (typeof result === 'string' && replaceDocument) replaceDocument(result);
  }, 0);
}

module.exports = { isJavaScriptURL, runJavaScriptURL };
