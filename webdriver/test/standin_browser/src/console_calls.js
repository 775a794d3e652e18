'use strict';
// A page's console calls as the protocol reports them: every console
// method, under the protocol's type names (its own words for warn and the
// group methods).

const PROTOCOL_TYPES = {
  log: 'log', info: 'info', warn: 'warning', error: 'error', debug: 'debug', dir: 'dir', dirxml: 'dirxml',
  table: 'table', trace: 'trace', clear: 'clear', group: 'startGroup', groupCollapsed: 'startGroupCollapsed',
  groupEnd: 'endGroup', assert: 'assert', count: 'count', countReset: 'countReset', timeLog: 'timeLog',
  timeEnd: 'timeEnd',
};

const CONSOLE_METHODS = Object.keys(PROTOCOL_TYPES);

// The protocol's type and arguments of one call of `method`, or null when
// the call reports nothing: an assertion that holds. A failed assertion
// reports its message, not its condition.
function consoleCall(method, args) {
  if (method === 'assert') return args[0] ? null : { type: 'assert', args: args.slice(1) };
  return { type: PROTOCOL_TYPES[method] || method, args };
}

// The most frames a console call's stack trace shows, as a browser's
// protocol caps them.
const MAX_CALL_FRAMES = 50;

// Whether a call site is code of the stand-in or of Node.js itself rather
// than a page's script: a file path or a node: module.
function isHostFrame(site) {
  const file = site.getFileName() || '';
  return file.startsWith('/') || file.startsWith('node:') || file.startsWith('file:');
}

// The page's call stack at a console call, innermost frame first, as the
// protocol's call frames (0-based lines and columns): the frames between the
// console method and the host code that ran the page's script. Evaluated
// code has no URL.
function consoleStackTrace() {
  const limit = Error.stackTraceLimit;
  const prepare = Error.prepareStackTrace;
  let sites = [];
  try {
    Error.stackTraceLimit = MAX_CALL_FRAMES + 40;
    Error.prepareStackTrace = (error, callSites) => callSites;
    const holder = {};
    Error.captureStackTrace(holder, consoleStackTrace);
    sites = holder.stack || [];
  } finally {
    Error.stackTraceLimit = limit;
    Error.prepareStackTrace = prepare;
  }
  // The host frames above the page's: this module's caller, the console's
  // emitter and jsdom's console method.
  let start = 0;
  while (start < sites.length && isHostFrame(sites[start])) start++;
  const frames = [];
  for (let i = start; i < sites.length && frames.length < MAX_CALL_FRAMES; i++) {
    const site = sites[i];
    if (isHostFrame(site)) break;
    if (site.isNative() || (!site.getFileName() && !site.isEval())) continue;
    const url = site.isEval() ? '' : site.getFileName() || '';
    // The top of evaluated code is named "eval" by the engine; it is no
    // function of the page's.
    const name = site.getFunctionName() || '';
    frames.push({ functionName: site.isEval() && name === 'eval' ? '' : name, scriptId: '0', url,
      lineNumber: Math.max(0, (site.getLineNumber() || 1) - 1),
      columnNumber: Math.max(0, (site.getColumnNumber() || 1) - 1) });
  }
  return { callFrames: frames };
}

// One line of an error's stack text: "at name (where)" or "at where", the
// place ending in ":line:column"; code run by eval names its origin first
// and has no URL.
const STACK_LINE = /^\s*at (?:(?:async )?(.*?) \()?(.*?):(\d+):(\d+)\)?$/;

// The call frames of a thrown value, as the protocol reports an exception's
// (innermost first, 0-based lines and columns): read off its stack text,
// the page's frames only. None for a value that is no error.
function errorStackTrace(error) {
  let text = '';
  try {
    text = error !== null && typeof error === 'object' && typeof error.stack === 'string' ? error.stack : '';
  } catch (e) { /* a getter that throws */ }
  const frames = [];
  for (const line of text.split('\n')) {
    const match = STACK_LINE.exec(line);
    if (!match) continue;
    const [, name = '', where, lineNumber, columnNumber] = match;
    const evaluated = where.startsWith('eval at ');
    if (!evaluated && (where.startsWith('/') || where.startsWith('node:') || where.startsWith('file:'))) {
      if (frames.length) break;
      continue;
    }
    if (frames.length >= MAX_CALL_FRAMES) break;
    frames.push({ functionName: name === 'eval' && evaluated ? '' : name.replace(/^Object\./, ''), scriptId: '0',
      url: evaluated ? '' : where, lineNumber: Math.max(0, Number(lineNumber) - 1),
      columnNumber: Math.max(0, Number(columnNumber) - 1) });
  }
  return { callFrames: frames };
}

module.exports = { CONSOLE_METHODS, consoleCall, consoleStackTrace, errorStackTrace };
