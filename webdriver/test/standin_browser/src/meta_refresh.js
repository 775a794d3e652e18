'use strict';
// <meta http-equiv="refresh"> and the Refresh response header: once its
// document has loaded, the header's refresh if it parses, else the first
// such element whose content parses, sends its frame, after the delay it
// names, to the URL it names or to the document's own, in place of the
// current history entry. Both are read alike. A refresh whose document is
// gone before it is due (the frame went elsewhere, the tab closed) does
// nothing.
//
// The delay runs on `schedule(ms, fn)`, the page's clock, which tests
// replace so that they need not wait.

const WHITESPACE = /[\t\n\f\r ]/;

// The refresh a content attribute names, parsed as a browser parses it:
// {seconds, url (the text of the URL, null for the document's own)}, or
// null when it names none.
function parseRefresh(content) {
  const text = String(content);
  let at = 0;
  const skipWhitespace = () => { while (at < text.length && WHITESPACE.test(text[at])) at++; };
  skipWhitespace();
  const digits = /^[0-9]*/.exec(text.slice(at))[0];
  if (!digits && text[at] !== '.') return null;
  const seconds = digits ? Number(digits) : 0;
  at += digits.length;
  while (at < text.length && /[0-9.]/.test(text[at])) at++;
  if (at < text.length) {
    if (!/[;,\t\n\f\r ]/.test(text[at])) return null;
    skipWhitespace();
    if (text[at] === ';' || text[at] === ',') at++;
    skipWhitespace();
  }
  if (at >= text.length) return { seconds, url: null };
  return { seconds, url: refreshAddress(text, at) };
}

// The address from `at` on: after an optional "URL =" (any case, spaces
// around the sign), without the quotes around it. A "U", "UR" or "URL" that
// no sign follows is part of the address.
function refreshAddress(text, at) {
  const unquoted = (from) => {
    const quote = text[from] === '"' || text[from] === "'" ? text[from] : '';
    const rest = text.slice(quote ? from + 1 : from);
    const end = quote ? rest.indexOf(quote) : -1;
    return end >= 0 ? rest.slice(0, end) : rest;
  };
  const named = /^url[\t\n\f\r ]*=[\t\n\f\r ]*/i.exec(text.slice(at));
  if (named) return unquoted(at + named[0].length);
  return /^u/i.test(text[at]) ? text.slice(at) : unquoted(at);
}

function defaultSchedule(ms, fn) {
  setTimeout(fn, ms);
}

// The texts that may name the document's refresh, the header's first.
function refreshTexts(doc, headers) {
  const texts = [];
  for (const [name, value] of Object.entries(headers || {})) {
    if (name.toLowerCase() === 'refresh') texts.push([].concat(value)[0]);
  }
  for (const meta of doc.querySelectorAll('meta[http-equiv]')) {
    if (meta.getAttribute('http-equiv').trim().toLowerCase() !== 'refresh') continue;
    if (meta.hasAttribute('content')) texts.push(meta.getAttribute('content'));
  }
  return texts;
}

// `navigate(url)` sends the window's frame to `url`; `isCurrent()` says
// whether the window still shows its document in an open page;
// `responseHeaders()` answers the headers the document came with (name ->
// value), if any.
function installMetaRefresh(win, { navigate, isCurrent, responseHeaders = () => null, schedule = defaultSchedule }) {
  const doc = win.document;
  win.addEventListener('load', () => {
    for (const text of refreshTexts(doc, responseHeaders())) {
      const refresh = parseRefresh(text);
      if (!refresh) continue;
      let url;
      try {
        url = new win.URL(refresh.url === null ? doc.URL : refresh.url, doc.baseURI).href;
      } catch (e) {
        return;
      }
      // A refresh runs no script.
      if (/^javascript:/i.test(url)) return;
      schedule(refresh.seconds * 1000, () => {
        if (isCurrent() && win.document === doc) navigate(url);
      });
      return;
    }
  }, { once: true });
}

module.exports = { parseRefresh, installMetaRefresh };
