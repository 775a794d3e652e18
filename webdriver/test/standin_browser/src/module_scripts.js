'use strict';
// Module scripts, as a desktop browser runs them: <script type="module">
// inline or from its src, its static imports fetched and linked, each
// module of a document fetched and evaluated once, `import.meta.url`, and
// import() from modules and from classic script elements. A parser-inserted
// module runs after the document has parsed, in document order with the
// deferred scripts and before DOMContentLoaded; an async one, or one a
// script inserted, runs once its graph is ready. A classic script marked
// `nomodule` does not run. jsdom runs classic scripts only; this fills in
// the rest over node's vm modules, which need --experimental-vm-modules
// (the launcher gives it): without them module scripts stay unrun.

const vm = require('node:vm');
const MIMEType = require('whatwg-mimetype');
const whatwgEncoding = require('whatwg-encoding');
const { serializeURL } = require('whatwg-url');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');
const { fireAnEvent } = require('jsdom/lib/jsdom/living/helpers/events.js');
const reportException = require('jsdom/lib/jsdom/living/helpers/runtime-script-errors.js');
const { domSymbolTree } = require('jsdom/lib/jsdom/living/helpers/internal-constants.js');
const ScriptImpl = require('jsdom/lib/jsdom/living/nodes/HTMLScriptElement-impl.js').implementation;

const SUPPORTED = typeof vm.SourceTextModule === 'function';

const JAVASCRIPT_TYPES = new Set(['application/ecmascript', 'application/javascript', 'application/x-ecmascript',
  'application/x-javascript', 'text/ecmascript', 'text/javascript', 'text/javascript1.0', 'text/javascript1.1',
  'text/javascript1.2', 'text/javascript1.3', 'text/javascript1.4', 'text/javascript1.5', 'text/jscript',
  'text/livescript', 'text/x-ecmascript', 'text/x-javascript']);

// The experimental feature's one warning would land in the browser's log
// as if something were wrong.
if (SUPPORTED) {
  const emitWarning = process.emitWarning;
  process.emitWarning = function emitWarningButVmModules(warning, ...rest) {
    const type = typeof rest[0] === 'string' ? rest[0] : rest[0] && rest[0].type;
    if (type === 'ExperimentalWarning' && /VM Modules/.test(String(warning))) return undefined;
    return emitWarning.call(process, warning, ...rest);
  };
}

// "classic", "module" or null (a data block), as the element's type and
// language attributes say.
function scriptKind(element) {
  const typeString = element._getTypeString();
  if (typeString === null) return null;
  const lowered = typeString.toLowerCase();
  if (JAVASCRIPT_TYPES.has(lowered)) return 'classic';
  return lowered === 'module' ? 'module' : null;
}

// Per document: its module map (URL to the promise of its module) and the
// chain that links one graph at a time (two graphs sharing a module must
// not link it at once).
const moduleMaps = new WeakMap();
function moduleMapOf(document) {
  let map = moduleMaps.get(document);
  if (!map) {
    map = { modules: new Map(), linking: Promise.resolve() };
    moduleMaps.set(document, map);
  }
  return map;
}

// Errors that a graph rethrows when it runs, reported to the window, where
// a failed fetch fires the element's error event: syntax errors (caught by
// type) and specifiers that do not resolve.
const unresolved = new WeakSet();
function isErrorToRethrow(error, window) {
  return error instanceof SyntaxError || error instanceof window.SyntaxError || unresolved.has(error);
}

// A specifier as a URL: absolute, or relative when it starts with "/",
// "./" or "../"; a bare name is an error (there are no import maps).
function resolveSpecifier(specifier, base) {
  if (/^(\/|\.\/|\.\.\/)/.test(specifier)) return new URL(specifier, base).href;
  try {
    return new URL(specifier).href;
  } catch {
    const error = new TypeError(`Failed to resolve module specifier "${specifier}". Relative references must ` +
      'start with either "/", "./", or "../".');
    unresolved.add(error);
    throw error;
  }
}

// The text of the module at `url`, fetched as a script of `element`: a
// failed load, an answer outside 2xx or a type other than JavaScript fail.
function fetchModuleText(document, element, url) {
  const perDocument = document._resourceLoader;
  const request = perDocument._resourceLoader.fetch(url, {
    cookieJar: document._cookieJar, element: idlUtils.wrapperForImpl(element), referrer: document.URL });
  if (request === null) return Promise.reject(new TypeError(`Failed to fetch module ${url}`));
  perDocument._requestManager.add(request);
  const done = () => perDocument._requestManager.remove(request);
  return request.then((data) => {
    done();
    const { response } = request;
    const header = response && response.headers && response.headers['content-type'];
    const type = header ? MIMEType.parse(header) : null;
    if (header && (!type || !JAVASCRIPT_TYPES.has(type.essence))) {
      throw new TypeError(`Failed to load module script: the server answered "${header}" for ${url}`);
    }
    const encoding = whatwgEncoding.getBOMEncoding(data) || 'UTF-8';
    return whatwgEncoding.decode(data, encoding);
  }, (error) => {
    done();
    throw error;
  });
}

// A module of `document`'s window compiled from `text`; a syntax error is
// thrown (and reported by whoever evaluates the graph).
function compileModule(document, text, url, lineOffset = 0) {
  const context = document._global;
  return new vm.SourceTextModule(text, {
    identifier: url,
    context,
    lineOffset,
    initializeImportMeta(meta) {
      meta.url = url;
      meta.resolve = (specifier) => resolveSpecifier(String(specifier), url);
    },
    importModuleDynamically: (specifier) => importModule(document, String(specifier), url),
  });
}

// The module at `url` of `document`, fetched and compiled once; what
// failed stays failed for that document, as its module map says.
function moduleAt(document, element, url) {
  const map = moduleMapOf(document);
  let promise = map.modules.get(url);
  if (!promise) {
    promise = fetchModuleText(document, element, url).then((text) => compileModule(document, text, url));
    map.modules.set(url, promise);
  }
  return promise;
}

// Links `module`'s graph (its imports fetched relative to each importer),
// one graph of the document at a time.
function linkGraph(document, element, module) {
  const map = moduleMapOf(document);
  const linked = map.linking.then(() => {
    if (module.status !== 'unlinked') return undefined;
    return module.link((specifier, referrer) =>
      moduleAt(document, element, resolveSpecifier(specifier, referrer.identifier)));
  });
  map.linking = linked.catch(() => {});
  return linked;
}

// import(): the module's namespace once its graph has run.
async function importModule(document, specifier, base) {
  const url = resolveSpecifier(specifier, base);
  const module = await moduleAt(document, null, url);
  await linkGraph(document, null, module);
  await module.evaluate();
  return module.namespace;
}

// Runs a module script's graph: "error" at the element when the graph
// could not be fetched; otherwise an exception of its evaluation (a syntax
// error or a specifier that does not resolve included) is reported to the
// window, and an element with a src fires "load" (an inline one fires
// nothing, as an inline classic script does not).
async function runModuleScript(element, getModule) {
  const document = element._ownerDocument;
  const window = document._global;
  const external = element.hasAttributeNS(null, 'src');
  const loaded = () => {
    if (external) fireAnEvent('load', element);
  };
  let module;
  try {
    module = await getModule();
    await linkGraph(document, element, module);
  } catch (error) {
    if (isErrorToRethrow(error, window)) {
      const where = module ? module.identifier : element.getAttributeNS(null, 'src') || document.URL;
      reportException(window, error, where);
      loaded();
    } else {
      fireAnEvent('error', element);
    }
    return;
  }
  if (!element._canRunScript()) return;
  try {
    await module.evaluate();
  } catch (error) {
    reportException(window, error, module.identifier);
  }
  loaded();
}

// The line the inline script's text starts on, for stack traces.
function inlineLineOffset(element) {
  for (const child of domSymbolTree.childrenIterator(element)) {
    if (child.nodeType === 3) return child.sourceCodeLocation ? child.sourceCodeLocation.startLine - 1 : 0;
  }
  return 0;
}

// Whether the document's policies let the inline script run.
function inlineAllowed(element) {
  const { documentPolicies } = require('./content_security');
  const policies = documentPolicies(idlUtils.wrapperForImpl(element._ownerDocument));
  return !policies || policies.allows({ what: 'inline', text: element.text,
    nonce: element.getAttributeNS(null, 'nonce') || '', element: idlUtils.wrapperForImpl(element) });
}

// Prepares a module script element: its graph is fetched in the deferred
// queue when the parser inserted it (and it is not async) while the
// document still loads, otherwise as an async script, which both keep the
// document's load event waiting.
function prepareModuleScript(element) {
  const document = element._ownerDocument;
  const src = element.getAttributeNS(null, 'src');
  let getModule;
  if (src !== null) {
    const url = document.encodingParseAURL(src);
    if (url === null) {
      setTimeout(() => fireAnEvent('error', element), 0);
      return;
    }
    getModule = () => moduleAt(document, element, serializeURL(url));
  } else {
    if (!inlineAllowed(element)) return;
    const text = element.text;
    const base = document.baseURLSerialized();
    const lineOffset = inlineLineOffset(element);
    getModule = async () => compileModule(document, text, base, lineOffset);
  }
  const run = () => runModuleScript(element, getModule);
  const deferred = element._parserInserted && !element.hasAttributeNS(null, 'async') &&
    document.readyState === 'loading';
  if (deferred) {
    document._deferQueue.push(Promise.resolve(true), run, null, false, element);
  } else if (document.readyState !== 'complete') {
    document._asyncQueue.push(Promise.resolve(true), run, null, null);
  } else {
    // The document has loaded: nothing waits for this one (and the async
    // queue would tell the document it had loaded again).
    run();
  }
}

// import() in code the page compiles through eval or Function would take
// the loader of the script that called them, and when that is one of the
// browser's own modules that is node's loader, which hands out node's own
// modules. So such code is compiled from these small functions of the
// page's context instead, whose import() loads the document's modules (or,
// in an isolated world, is refused).
const trampolines = new WeakMap();
function trampolinesOf(context, importer) {
  let found = trampolines.get(context);
  if (!found) {
    found = new vm.Script('({ evaluate: (e, s) => e(s), apply: (f, self, a) => Reflect.apply(f, self, a), ' +
      'construct: (f, a, n) => Reflect.construct(f, a, n) })',
    // Named as this file: stack traces count its frames as the browser's.
    { filename: __filename, importModuleDynamically: importer })
      .runInContext(context);
    trampolines.set(context, found);
  }
  return found;
}

// The compilers of the window `win`: evaluate(eval, source),
// apply(Function, self, args) and construct(Function, args, newTarget).
function pageCompilers(win) {
  const context = vm.isContext(win) ? win : idlUtils.implForWrapper(win.document)._global;
  return trampolinesOf(context, (specifier) => {
    const document = idlUtils.implForWrapper(win.document);
    return importModule(document, String(specifier), document.baseURLSerialized());
  });
}

// The same for an isolated world (its contextified sandbox and its global),
// whose import() is refused.
function worldCompilers(sandbox, global) {
  return trampolinesOf(sandbox, (specifier) =>
    Promise.reject(new global.TypeError(`import() is not available in this world: ${specifier}`)));
}

// Runs `compile` (which reads `win.Function`, as jsdom's event handler
// compiler does) with that Function called through the page's compilers.
function withPageFunction(win, compile) {
  const descriptor = Object.getOwnPropertyDescriptor(win, 'Function');
  if (!descriptor || !('value' in descriptor) || !descriptor.configurable) return compile();
  const compilers = pageCompilers(win);
  const current = descriptor.value;
  Object.defineProperty(win, 'Function', { ...descriptor,
    value: function compileInPage(...args) { return compilers.apply(current, undefined, args); } });
  try {
    return compile();
  } finally {
    Object.defineProperty(win, 'Function', descriptor);
  }
}

// A classic script element's code, run as jsdom runs it, with import()
// answered by this document's modules.
function runClassicScript(element, code, filename) {
  const document = element._ownerDocument;
  const window = document && document._global;
  if (!window) return;
  document._currentScript = element;
  const lineOffset = element.hasAttributeNS(null, 'src') ? 0 : inlineLineOffset(element);
  try {
    vm.runInContext(code, window, { filename, lineOffset, displayErrors: false,
      importModuleDynamically: (specifier) => importModule(document, String(specifier), document.baseURLSerialized()) });
  } catch (error) {
    reportException(window, error, filename);
  } finally {
    document._currentScript = null;
  }
}

function install() {
  if (!SUPPORTED) return;
  const { _eval, _attrModified } = ScriptImpl.prototype;
  ScriptImpl.prototype._eval = function evalWithModules() {
    if (this._alreadyStarted || !this._attached) return _eval.call(this);
    if (!this.hasAttributeNS(null, 'src') && this.text.length === 0) return undefined;
    const kind = scriptKind(this);
    if (kind === 'module') {
      this._alreadyStarted = true;
      if (this._canRunScript()) prepareModuleScript(this);
      return undefined;
    }
    if (kind === 'classic' && this.hasAttributeNS(null, 'nomodule')) {
      this._alreadyStarted = true;
      return undefined;
    }
    return _eval.call(this);
  };
  // A src given to a connected module script that has not started prepares
  // it; jsdom would fetch and run it as a classic script.
  ScriptImpl.prototype._attrModified = function attrModifiedWithModules(name, value, oldValue) {
    if (name === 'src' && scriptKind(this) === 'module') {
      Object.getPrototypeOf(ScriptImpl.prototype)._attrModified.call(this, name, value, oldValue);
      if (this._attached && !this._alreadyStarted && oldValue === null && value !== null) this._eval();
      return;
    }
    _attrModified.call(this, name, value, oldValue);
  };
  ScriptImpl.prototype._innerEval = function innerEvalWithImports(text, filename) {
    this._ownerDocument._writeAfterElement = this;
    runClassicScript(this, text, filename);
    delete this._ownerDocument._writeAfterElement;
  };
}

install();

module.exports = { pageCompilers, worldCompilers, withPageFunction };
