'use strict';
// Content Security Policy as a desktop browser applies it to a document:
// the policies of its Content-Security-Policy headers (enforced),
// Content-Security-Policy-Report-Only headers (reported only) and
// <meta http-equiv="Content-Security-Policy"> elements (enforced from the
// moment the element is in the document). A violation logs the browser's
// console error for it and fires "securitypolicyviolation" on the document
// (at the element that caused it, when it is in the document).

const crypto = require('node:crypto');
require('./jsdom_hooks');  // jsdom's modules load after its hooks
// Before guardScripts: the script evaluation it wraps.
const { pageCompilers, withPageFunction } = require('./module_scripts');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');

// Where a kind of check looks, nearest directive first.
const FALLBACKS = {
  'script-src-elem': ['script-src-elem', 'script-src', 'default-src'],
  'script-src': ['script-src', 'default-src'],
  'script-src-attr': ['script-src-attr', 'script-src', 'default-src'],
  'img-src': ['img-src', 'default-src'],
  'connect-src': ['connect-src', 'default-src'],
  'frame-src': ['frame-src', 'child-src', 'default-src'],
  'frame-ancestors': ['frame-ancestors'],
};

// A meta element's policy has no say over these.
const HEADER_ONLY = new Set(['frame-ancestors', 'report-uri', 'sandbox']);

// One serialized policy (one of the comma-separated ones of a header) as
// {directives: Map name -> {text, sources}, text, reportOnly}. A repeated
// directive keeps its first value, as browsers keep it.
function parsePolicy(text, { reportOnly = false, meta = false } = {}) {
  const directives = new Map();
  for (const part of text.split(';')) {
    const tokens = part.trim().split(/[\t\n\f\r ]+/).filter(Boolean);
    if (!tokens.length) continue;
    const name = tokens[0].toLowerCase();
    if (directives.has(name) || (meta && HEADER_ONLY.has(name))) continue;
    directives.set(name, { text: tokens.join(' '), sources: tokens.slice(1) });
  }
  return { directives, text: text.trim(), reportOnly };
}

// The policies one header's values hold (a header may be given more than
// once, each value may hold several policies separated by commas).
function policiesOfHeader(value, options) {
  return [].concat(value || []).flatMap((v) => String(v).split(','))
    .filter((t) => t.trim()).map((t) => parsePolicy(t, options));
}

const DEFAULT_PORTS = { 'http:': '80', 'https:': '443', 'ws:': '80', 'wss:': '443' };

// Whether one host source ("https://*.a.test:8080/path/") matches `url`,
// for a document of `self` (a URL).
function hostSourceMatches(source, url, self) {
  const m = /^(?:([a-z][a-z0-9+.-]*):\/\/)?(\*|(?:\*\.)?[^/:]+)(?::(\d+|\*))?(\/.*)?$/i.exec(source);
  if (!m) return false;
  const [, scheme, host, port, path] = m;
  if (scheme) {
    const wanted = `${scheme.toLowerCase()}:`;
    // A source for http also lets its secure upgrade through.
    if (wanted !== url.protocol && !(wanted === 'http:' && url.protocol === 'https:')) return false;
  } else if (self.protocol === 'http:') {
    if (!['http:', 'https:'].includes(url.protocol)) return false;
  } else if (url.protocol !== self.protocol) {
    return false;
  }
  const hostname = url.hostname.toLowerCase();
  const wantedHost = host.toLowerCase();
  if (wantedHost === '*') {
    // A lone "*" as a host source matches every host.
  } else if (wantedHost.startsWith('*.')) {
    if (!hostname.endsWith(wantedHost.slice(1))) return false;
  } else if (hostname.replace(/^\[|\]$/g, '') !== wantedHost.replace(/^\[|\]$/g, '')) {
    return false;
  }
  const actualPort = url.port || DEFAULT_PORTS[url.protocol] || '';
  if (port !== '*') {
    const expected = port || DEFAULT_PORTS[scheme ? `${scheme.toLowerCase()}:` : url.protocol] || '';
    const upgraded = !port && scheme && scheme.toLowerCase() === 'http' && url.protocol === 'https:' &&
      actualPort === '443';
    if (expected !== actualPort && !upgraded) return false;
  }
  if (path && path !== '/') {
    const actual = decodeURIComponent(url.pathname);
    const wanted = decodeURIComponent(path);
    if (wanted.endsWith('/') ? !actual.startsWith(wanted) : actual !== wanted) return false;
  }
  return true;
}

// Whether a source list lets a load of `url` from a document at `self` go.
function sourcesAllowURL(sources, url, self) {
  for (const raw of sources) {
    const source = raw.toLowerCase();
    if (source === "'none'") continue;
    if (source === "'self'") {
      if (url.origin === self.origin || (self.protocol === 'http:' && url.protocol === 'https:' &&
          url.hostname === self.hostname)) return true;
      continue;
    }
    if (source === '*') {
      // "*" is every network scheme and the document's own, never data: or blob:.
      if (['http:', 'https:', 'ws:', 'wss:', 'ftp:'].includes(url.protocol) || url.protocol === self.protocol) {
        return true;
      }
      continue;
    }
    if (source.startsWith("'")) continue;
    if (/^[a-z][a-z0-9+.-]*:$/.test(source)) {
      if (url.protocol === source || (source === 'http:' && url.protocol === 'https:')) return true;
      continue;
    }
    if (hostSourceMatches(raw, url, self)) return true;
  }
  return false;
}

// Whether a source list lets inline code go: by nonce, by hash, or by
// 'unsafe-inline' (which a nonce or a hash in the list switches off). An
// event handler or a javascript: URL (`attribute`) has no nonce, and its
// hash counts only with 'unsafe-hashes'.
function sourcesAllowInline(sources, { nonce, text, attribute = false }) {
  const lower = sources.map((s) => s.toLowerCase());
  if (nonce && !attribute && sources.some((s) => s === `'nonce-${nonce}'`)) return true;
  const hashes = !attribute || lower.includes("'unsafe-hashes'");
  for (const source of hashes ? sources : []) {
    const hash = /^'(sha256|sha384|sha512)-(.+)'$/i.exec(source);
    if (hash && text !== undefined &&
        crypto.createHash(hash[1].toLowerCase()).update(text, 'utf8').digest('base64') === hash[2]) return true;
  }
  const keyed = lower.some((s) => s.startsWith("'nonce-") || /^'sha(256|384|512)-/.test(s));
  return lower.includes("'unsafe-inline'") && !keyed;
}

// The directive of `policy` that decides a check of `kind`, or null.
function directiveFor(policy, kind) {
  for (const name of FALLBACKS[kind]) {
    const directive = policy.directives.get(name);
    if (directive) return { name, ...directive };
  }
  return null;
}

const INLINE_NOTE = "Either the 'unsafe-inline' keyword, a hash ('sha256-HASH'), or a nonce ('nonce-...') " +
  'is required to enable inline execution.';
const HASHES_NOTE = ' Note that hashes do not apply to event handlers, style attributes and javascript: ' +
  "navigations unless the 'unsafe-hashes' keyword is present.";

const fallbackNote = (kind, used) => (kind === used ? ''
  : ` Note that '${kind}' was not explicitly set, so '${used}' is used as a fallback.`);

// What each check refuses, as the console's text begins.
const REFUSED = {
  inline: () => 'execute inline script',
  handler: () => 'execute inline event handler',
  navigation: () => 'run the JavaScript URL',
  script: (check) => `load the script '${check.url}'`,
  image: (check) => `load the image '${check.url}'`,
  connect: (check) => `connect to '${check.url}'`,
  frame: (check) => `frame '${check.url}'`,
};

// The console text of a violation, as the browser writes it.
function violationText(check, kind, directive) {
  const quoted = `"${directive.text}"`;
  const note = fallbackNote(kind, directive.name);
  if (check.what === 'eval') {
    return "Refused to evaluate a string as JavaScript because 'unsafe-eval' is not an allowed source of script " +
      `in the following Content Security Policy directive: ${quoted}.${note}`;
  }
  const text = `Refused to ${REFUSED[check.what](check)} because it violates the following Content Security ` +
    `Policy directive: ${quoted}.`;
  const inline = INLINE_NOTE.replace('HASH', check.hash);
  if (check.what === 'inline') return `${text} ${inline}${note}`;
  if (check.what === 'handler' || check.what === 'navigation') return `${text} ${inline}${HASHES_NOTE}${note}`;
  return `${text}${note}`;
}

// Which directive kind and test each check is of.
const CHECKS = {
  inline: 'script-src-elem',
  handler: 'script-src-attr',
  navigation: 'script-src-elem',
  eval: 'script-src',
  script: 'script-src-elem',
  image: 'img-src',
  connect: 'connect-src',
  frame: 'frame-src',
};

// Whether one directive lets the check through.
function directiveAllows(directive, check, self) {
  const { sources } = directive;
  if (check.what === 'inline') return sourcesAllowInline(sources, check);
  if (check.what === 'handler' || check.what === 'navigation') {
    return sourcesAllowInline(sources, { text: check.text, attribute: true });
  }
  if (check.what === 'eval') return sources.some((s) => s.toLowerCase() === "'unsafe-eval'");
  const url = new URL(check.url);
  // A script whose nonce the list names loads from anywhere.
  if (check.what === 'script' && check.nonce && sources.includes(`'nonce-${check.nonce}'`)) return true;
  return sourcesAllowURL(sources, url, self);
}

// The policies of one document.
class DocumentPolicies {
  // `win`: the document's window; `log(text)`: logs a console error of the
  // document; `bypassed()`: whether the protocol has the policies bypassed.
  constructor(win, log, bypassed) {
    this.win = win;
    this.log = log;
    this.bypassed = bypassed;
    this.headerPolicies = [];
    this.metaPolicies = [];
    this.inheritedPolicies = [];
    this.seenMeta = new WeakSet();
    this.onPolicies = () => {};
  }

  setHeaders(headers = {}) {
    this.headerPolicies = [
      ...policiesOfHeader(headers['content-security-policy']),
      ...policiesOfHeader(headers['content-security-policy-report-only'], { reportOnly: true }),
    ];
    this.onPolicies();
  }

  // A meta element's policy holds once it is in the document, even after
  // it is taken out.
  readMetaPolicies() {
    const doc = this.win.document;
    for (const meta of doc ? doc.querySelectorAll('meta[http-equiv]') : []) {
      if (this.seenMeta.has(meta)) continue;
      if (meta.getAttribute('http-equiv').trim().toLowerCase() !== 'content-security-policy') continue;
      if (!meta.closest('head')) continue;
      this.seenMeta.add(meta);
      const content = meta.getAttribute('content');
      if (content) this.metaPolicies.push(...policiesOfHeader(content, { meta: true }));
      this.onPolicies();
    }
  }

  all() {
    this.readMetaPolicies();
    return this.bypassed() ? [] : [...this.inheritedPolicies, ...this.headerPolicies, ...this.metaPolicies];
  }

  // A document of a local scheme (about:blank, about:srcdoc, data:) holds
  // the policies its embedder had when it was made.
  inherit(policies) {
    this.inheritedPolicies = [...policies];
    this.onPolicies();
  }

  // Whether the check {what: "inline"|"handler"|"navigation"|"eval"|
  // "script"|"image"|"connect"|"frame", url, nonce, text, element} passes
  // every enforced policy. Each policy it fails is reported.
  allows(check) {
    const kind = CHECKS[check.what];
    let self;
    try {
      self = new URL(this.win.location.href);
    } catch (e) {
      return true;
    }
    let allowed = true;
    for (const policy of this.all()) {
      const directive = directiveFor(policy, kind);
      if (!directive || directiveAllows(directive, check, self)) continue;
      this.report(check, kind, directive, policy);
      if (!policy.reportOnly) allowed = false;
    }
    return allowed;
  }

  // Whether an enforced policy refuses eval (nothing is reported).
  refusesEval() {
    return this.all().some((p) => {
      const directive = directiveFor(p, 'script-src');
      return !p.reportOnly && directive && !directiveAllows(directive, { what: 'eval' }, null);
    });
  }

  // The error text of eval refused (the violations reported), or null.
  evalRefusal() {
    if (this.allows({ what: 'eval' })) return null;
    const policy = this.all().find((p) => !p.reportOnly && directiveFor(p, 'script-src') &&
      !directiveAllows(directiveFor(p, 'script-src'), { what: 'eval' }, null));
    return violationText({ what: 'eval' }, 'script-src', directiveFor(policy, 'script-src'));
  }

  report(check, kind, directive, policy) {
    if (['inline', 'handler', 'navigation'].includes(check.what)) {
      check.hash = crypto.createHash('sha256').update(check.text || '', 'utf8').digest('base64');
    }
    const text = violationText(check, kind, directive);
    this.log(policy.reportOnly ? `[Report Only] ${text}` : text);
    this.fireViolation(check, kind, directive, policy);
  }

  // "securitypolicyviolation", in a task of its own as a browser fires it.
  fireViolation(check, kind, directive, policy) {
    const win = this.win;
    const doc = win.document;
    const blockedURI = check.what === 'eval' ? 'eval' : check.url || 'inline';
    const init = { bubbles: true, composed: true, documentURI: win.location.href, blockedURI,
      violatedDirective: kind, effectiveDirective: kind, originalPolicy: policy.text,
      disposition: policy.reportOnly ? 'report' : 'enforce', statusCode: 200 };
    const target = check.element && check.element.isConnected ? check.element : doc;
    setImmediate(() => {
      if (win.document !== doc) return;
      target.dispatchEvent(new win.SecurityPolicyViolationEvent('securitypolicyviolation', init));
    });
  }
}

// The document wrapper of each page window -> its DocumentPolicies.
const policiesOf = new WeakMap();

// The fields of each violation event, read through accessors of its
// prototype as a browser's are.
const VIOLATION_FIELDS = { documentURI: '', referrer: '', blockedURI: '', violatedDirective: '',
  effectiveDirective: '', originalPolicy: '', sourceFile: '', sample: '', disposition: 'enforce', statusCode: 0,
  lineNumber: 0, columnNumber: 0 };

function installViolationEvent(win) {
  const fields = new WeakMap();
  class SecurityPolicyViolationEvent extends win.Event {
    constructor(type, init = {}) {
      super(type, init);
      const own = {};
      for (const [name, fallback] of Object.entries(VIOLATION_FIELDS)) {
        own[name] = init[name] === undefined ? fallback : init[name];
      }
      fields.set(this, own);
    }
  }
  for (const name of Object.keys(VIOLATION_FIELDS)) {
    Object.defineProperty(SecurityPolicyViolationEvent.prototype, name, {
      get() { return fields.get(this)[name]; }, enumerable: true, configurable: true });
  }
  Object.defineProperty(win, 'SecurityPolicyViolationEvent', { value: SecurityPolicyViolationEvent, writable: true,
    configurable: true, enumerable: false });
}

function installContentSecurity(win, log, bypassed = () => false) {
  installViolationEvent(win);
  const policies = new DocumentPolicies(win, log, bypassed);
  policiesOf.set(win.document, policies);
  installEvalGuard(win, policies);
  return policies;
}

function documentPolicies(doc) {
  return (doc && policiesOf.get(doc)) || null;
}

// eval() and new Function() of the page's own scripts ask the policies
// first. Only a document whose policies refuse them gets the guarded ones,
// so a direct eval keeps its scope everywhere else. The protocol's scripts
// run through the window's own eval, which `protocolEval` keeps, and are
// never refused.
const originalEvals = new WeakMap();

function installEvalGuard(win, policies) {
  const originalEval = win.eval;
  originalEvals.set(win, originalEval);
  const check = () => {
    if (protocolRunning.has(win.document)) return;
    const refusal = policies.evalRefusal();
    if (refusal) throw new win.EvalError(refusal);
  };
  const compilers = pageCompilers(win);
  const guardedEval = function evalUnderPolicy(source) {
    check();
    return compilers.evaluate(originalEval, source);
  };
  const guardedFunction = new Proxy(win.Function, {
    apply(target, self, args) {
      check();
      return compilers.apply(target, self, args);
    },
    construct(target, args, newTarget) {
      check();
      return compilers.construct(target, args, newTarget === guardedFunction ? target : newTarget);
    },
  });
  // A timer given a string evaluates it: refused, it is never set.
  const guardedTimer = (original) => function timerUnderPolicy(handler, ...rest) {
    if (typeof handler !== 'function' && !protocolRunning.has(win.document) && policies.evalRefusal()) return 0;
    return original.call(this, handler, ...rest);
  };
  policies.onPolicies = () => {
    if (win.eval === guardedEval || !policies.refusesEval()) return;
    const guarded = [['eval', guardedEval], ['Function', guardedFunction],
      ['setTimeout', guardedTimer(win.setTimeout)], ['setInterval', guardedTimer(win.setInterval)]];
    for (const [name, value] of guarded) {
      Object.defineProperty(win, name, { value, writable: true, configurable: true, enumerable: false });
    }
  };
}

// An inline script runs only when its document's policies let it, asked
// as the parser reaches it. A script element runs as the page's own, even
// when a protocol script inserted it.
function guardScripts() {
  const ScriptImpl = require('jsdom/lib/jsdom/living/nodes/HTMLScriptElement-impl.js').implementation;
  const { _innerEval } = ScriptImpl.prototype;
  ScriptImpl.prototype._innerEval = function innerEvalAsPage(text, filename) {
    const doc = idlUtils.wrapperForImpl(this._ownerDocument);
    const underProtocol = protocolRunning.delete(doc);
    try {
      _innerEval.call(this, text, filename);
    } finally {
      if (underProtocol) protocolRunning.add(doc);
    }
  };
  const original = ScriptImpl.prototype._fetchInternalScript;
  ScriptImpl.prototype._fetchInternalScript = function fetchInternalScriptUnderPolicy() {
    const element = idlUtils.wrapperForImpl(this);
    const policies = documentPolicies(idlUtils.wrapperForImpl(this._ownerDocument));
    if (policies && this._canRunScript() &&
        !policies.allows({ what: 'inline', text: this.text, nonce: this.getAttributeNS(null, 'nonce') || '', element })) {
      return;
    }
    original.call(this);
  };
}

// The documents whose protocol scripts are running now: what they
// evaluate is the protocol's too, but for the page's own script elements
// they insert (see guardScripts).
const protocolRunning = new Set();

// Runs `fn` as the protocol's: what it evaluates in the window is never
// refused.
function runAsProtocol(win, fn) {
  const doc = win.document;
  const nested = protocolRunning.has(doc);
  protocolRunning.add(doc);
  try {
    return fn();
  } finally {
    if (!nested) protocolRunning.delete(doc);
  }
}

// Runs `source` in the window's main world as the protocol does.
function protocolEval(win, source) {
  return runAsProtocol(win, () => pageEval(win, source));
}

// Runs `source` (inline code the policies let through) in the window's main
// world, through the window's own eval: what it evaluates in turn asks the
// policies.
function pageEval(win, source) {
  const original = originalEvals.get(win) || win.eval;
  return pageCompilers(win).evaluate(original, source);
}

// An inline event handler compiles only when its document's policies let
// it; jsdom compiles it with the window's Function, which is the page's own
// code, never an eval of the page.
function guardEventHandlers() {
  const accessor = require('jsdom/lib/jsdom/living/helpers/create-event-accessor.js');
  const original = accessor.getCurrentEventHandlerValue;
  accessor.getCurrentEventHandlerValue = (target, event) => {
    const value = target._getEventHandlerFor(event);
    if (!value || value.body === undefined) return original(target, event);
    const isWindow = target.constructor.name === 'Window';
    const documentImpl = isWindow ? idlUtils.implForWrapper(target._document) : target._ownerDocument;
    const policies = documentPolicies(idlUtils.wrapperForImpl(documentImpl));
    // The handler is compiled through the window's Function, called from
    // the page's context so that its import() loads the document's modules.
    const win = documentImpl._defaultView;
    const compile = () => (win ? withPageFunction(win, () => original(target, event)) : original(target, event));
    if (!policies) return compile();
    const element = isWindow ? null : idlUtils.wrapperForImpl(target);
    if (!policies.allows({ what: 'handler', text: value.body, element })) {
      target._setEventHandlerFor(event, null);
      return null;
    }
    return runAsProtocol(policies.win, compile);
  };
}

module.exports = { installContentSecurity, documentPolicies, protocolEval, pageEval, runAsProtocol, parsePolicy, sourcesAllowURL,
  sourcesAllowInline, policiesOfHeader };

guardScripts();
guardEventHandlers();
