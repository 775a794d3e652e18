'use strict';
// jsdom's selector engine compiles a selector only when it has a node to try
// it on, so querySelector(':has(') on an element or fragment with nothing
// below it answers null where a browser throws, and some of its refusals
// lose the selector's text from the message. A browser parses first: every
// selector API throws a SyntaxError DOMException naming the call, the
// interface and the selector before it looks at a single node.

// The selector APIs and the interfaces that hold them.
const CALLS = {
  Document: ['querySelector', 'querySelectorAll'],
  DocumentFragment: ['querySelector', 'querySelectorAll'],
  Element: ['querySelector', 'querySelectorAll', 'matches', 'webkitMatchesSelector', 'closest'],
};

function installSelectorChecks(win) {
  // `matches` on an element compiles the selector whatever the tree holds.
  let probe = null;
  const probeMatches = win.Element.prototype.matches;
  const check = (interfaceName, method, selectors) => {
    if (!probe) probe = win.document.createElement('div');
    try {
      probeMatches.call(probe, selectors);
    } catch (e) {
      if (!e || e.name !== 'SyntaxError') return;  // not a parse failure: the call itself answers
      throw new win.DOMException(`Failed to execute '${method}' on '${interfaceName}': '${selectors}' `
        + 'is not a valid selector.', 'SyntaxError');
    }
  };
  for (const [interfaceName, methods] of Object.entries(CALLS)) {
    const proto = win[interfaceName].prototype;
    for (const method of methods) {
      const descriptor = Object.getOwnPropertyDescriptor(proto, method);
      if (!descriptor || typeof descriptor.value !== 'function') continue;
      const original = descriptor.value;
      // Keeps the method's name and length, as page scripts may read them.
      const wrapped = {
        [method](selectors) {
          if (arguments.length) check(interfaceName, method, String(selectors));
          return original.apply(this, arguments);
        },
      }[method];
      Object.defineProperty(proto, method, { ...descriptor, value: wrapped });
    }
  }
}

module.exports = { installSelectorChecks };
