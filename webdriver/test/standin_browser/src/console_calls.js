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

module.exports = { CONSOLE_METHODS, consoleCall };
