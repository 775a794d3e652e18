'use strict';
// javascript: URLs that a link or a form of a page leads to (jsdom runs
// those a script assigns to the location, and leaves a followed link's to
// the page, see jsdom_hooks.js). A browser runs the URL's script in the
// window it targets, in a task of its own, loads no document for it, and
// shows a string the script answers as that window's new document, at the
// same URL.

const { percentDecodeString } = require('whatwg-url');
const reportException = require('jsdom/lib/jsdom/living/helpers/runtime-script-errors.js');
const { documentPolicies, pageEval } = require('./content_security');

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
    // The URL's script is inline code of the page: its policies decide.
    const policies = documentPolicies(document);
    if (policies && !policies.allows({ what: 'navigation', text: source })) return;
    let result;
    try {
      result = pageEval(win, source);
    } catch (e) {
      reportException(win, e, String(url));
      return;
    }
    if (typeof result === 'string' && replaceDocument) replaceDocument(result);
  }, 0);
}

module.exports = { isJavaScriptURL, runJavaScriptURL };
