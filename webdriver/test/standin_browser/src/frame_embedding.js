'use strict';
// Whether a frame's answer lets its document be shown where the frame is,
// as a desktop browser decides it: an enforced Content Security Policy
// with frame-ancestors decides alone; without one, X-Frame-Options does.
// And what Cross-Origin-Embedder-Policy: require-corp of a document lets
// it load from other origins.

const { policiesOfHeader, sourcesAllowURL } = require('./content_security');

// X-Frame-Options as the browser reads it: every value, trimmed and
// compared without regard to case; values that disagree are a conflict.
// {kind: "none"|"deny"|"sameorigin"|"allowall"|"invalid"|"conflict", values}
function readFrameOptions(headers) {
  const values = [].concat(headers['x-frame-options'] || []).flatMap((v) => String(v).split(','))
    .map((v) => v.trim());
  let kind = 'none';
  let invalid = '';
  for (const value of values) {
    const lower = value.toLowerCase();
    const next = ['deny', 'sameorigin', 'allowall'].includes(lower) ? lower : 'invalid';
    if (next === 'invalid' && !invalid) invalid = value;
    if (kind === 'none') kind = next;
    else if (kind !== next) kind = 'conflict';
  }
  return { kind, values, invalid };
}

// The console text of a frame-ancestors directive of `policy` that an
// ancestor of a frame at `target` (a URL) violates, or null.
function ancestorViolation(policy, target, ancestorURLs) {
  const directive = policy.directives.get('frame-ancestors');
  const allowed = ancestorURLs.every((ancestor) => {
    let at;
    try {
      at = new URL(ancestor);
    } catch (e) {
      return false;
    }
    return sourcesAllowURL(directive.sources, new URL(at.origin === 'null' ? ancestor : at.origin), target);
  });
  const text = `Refused to frame '${target.href}' because an ancestor violates the following Content Security ` +
    `Policy directive: "${directive.text}".`;
  if (allowed) return null;
  return policy.reportOnly ? `[Report Only] ${text}` : text;
}

// What the answer of a frame load of `url` (its final URL) under
// ancestors at `ancestorURLs` (the parent first, the top last) lets the
// frame show: {errorText, message} when it refuses, else {notes} (console
// texts of what was only reported or ignored) or null. With `bypassCSP`
// only X-Frame-Options has a say.
function embeddingRefusal(url, headers, ancestorURLs, { bypassCSP = false } = {}) {
  const target = new URL(url);
  const refused = (message) => ({ errorText: 'net::ERR_BLOCKED_BY_RESPONSE', message });
  const withAncestors = (value, options) => (bypassCSP ? [] : policiesOfHeader(value, options))
    .filter((p) => p.directives.has('frame-ancestors'));
  const enforced = withAncestors(headers['content-security-policy']);
  const notes = withAncestors(headers['content-security-policy-report-only'], { reportOnly: true })
    .map((policy) => ancestorViolation(policy, target, ancestorURLs)).filter(Boolean);
  if (enforced.length) {
    for (const policy of enforced) {
      const message = ancestorViolation(policy, target, ancestorURLs);
      if (message) return refused(message);
    }
    return notes.length ? { notes } : null;
  }
  const options = readFrameOptions(headers);
  const display = `Refused to display '${url}' in a frame because it`;
  switch (options.kind) {
    case 'deny':
      return refused(`${display} set 'X-Frame-Options' to 'deny'.`);
    case 'sameorigin': {
      const origin = target.origin;
      const cross = ancestorURLs.some((ancestor) => {
        try {
          return new URL(ancestor).origin !== origin;
        } catch (e) {
          return true;
        }
      });
      if (cross) return refused(`${display} set 'X-Frame-Options' to 'sameorigin'.`);
      return notes.length ? { notes } : null;
    }
    case 'conflict':
      return refused(`${display} set multiple 'X-Frame-Options' headers with conflicting values ` +
        `('${options.values.join(', ')}'). Falling back to 'deny'.`);
    case 'invalid':
      return { notes: [...notes, `Invalid 'X-Frame-Options' header encountered when loading '${url}': ` +
        `'${options.invalid}' is not a recognized directive. The header will be ignored.`] };
    default:
      return notes.length ? { notes } : null;
  }
}

// The Cross-Origin-Embedder-Policy of a document's `headers`:
// "require-corp", "credentialless" or "unsafe-none".
function embedderPolicy(headers) {
  const value = headers && headers['cross-origin-embedder-policy'];
  const m = /^\s*(require-corp|credentialless)\s*(;|$)/.exec(String(value || ''));
  return m ? m[1] : 'unsafe-none';
}

// Whether `headers` (a document's) ask for require-corp.
function requiresCorp(headers) {
  return embedderPolicy(headers) === 'require-corp';
}

// Whether a document at `documentURL` under require-corp may use the answer
// of a no-cors load (an element's) from `url`: same origin, or a
// Cross-Origin-Resource-Policy that lets the document's origin have it. A
// frame's document, of any origin, must itself have an embedder policy.
function corpAllows(documentURL, url, headers, { frame = false } = {}) {
  const origin = new URL(documentURL).origin;
  const from = new URL(url);
  if (frame && from.protocol !== 'data:' && embedderPolicy(headers) === 'unsafe-none') return false;
  if (from.protocol === 'data:' || from.origin === origin) return true;
  const policy = String(headers['cross-origin-resource-policy'] || '').trim().toLowerCase();
  if (policy === 'cross-origin') return true;
  if (policy === 'same-site') return siteOf(from) === siteOf(new URL(documentURL));
  return false;
}

// A coarse site: scheme and the last two labels of the host (an address
// is its own site).
function siteOf(url) {
  const host = url.hostname;
  const labels = /^[\d.]+$|:/.test(host) ? [host] : host.split('.').slice(-2);
  return `${url.protocol}//${labels.join('.')}`;
}

module.exports = { readFrameOptions, embeddingRefusal, embedderPolicy, requiresCorp, corpAllows };
