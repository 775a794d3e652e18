'use strict';
// XPath's name(), local-name() and namespace-uri() in jsdom read properties
// that elements do not have (and throw when called without an argument, or
// on an empty node-set), so an expression such as //*[name()='a'] fails in
// every document. A browser answers them from the node's qualified name,
// local name and namespace. jsdom builds its XPath evaluator once per
// window from the module's export: the export is wrapped before jsdom's
// interfaces load, and the evaluator answers these three functions itself.

const xpathPath = require.resolve('jsdom/lib/jsdom/level3/xpath.js');
const original = require(xpathPath);

// The name of a node as XPath reports it: elements and attributes by their
// qualified name, processing instructions by their target, others none.
function qualifiedName(node) {
  if (!node) return '';
  if (node.nodeType === 1 || node.nodeType === 2) return node.prefix ? `${node.prefix}:${node.localName}` : node.localName;
  if (node.nodeType === 7) return node.target;
  return '';
}

const NAME_FUNCTIONS = {
  'name': qualifiedName,
  'local-name': (node) => (node && (node.nodeType === 1 || node.nodeType === 2) ? node.localName
    : node && node.nodeType === 7 ? node.target : ''),
  'namespace-uri': (node) => (node && (node.nodeType === 1 || node.nodeType === 2) ? node.namespaceURI || '' : ''),
};

function patchEvaluator(xpath) {
  const proto = xpath.Evaluator.prototype;
  const { val } = proto;
  proto.val = function nameAwareVal(ast, ctx) {
    const nameOf = Array.isArray(ast) && ast[0] === 'FunctionCall' && NAME_FUNCTIONS[ast[1]];
    if (!nameOf) return val.call(this, ast, ctx);
    const params = ast[2] || [];
    if (params.length > 1) throw new xpath.XPathException(xpath.XPathException.INVALID_EXPRESSION_ERR,
      `${ast[1]}() takes at most one argument`);
    const set = params.length ? val.call(this, params[0], ctx) : ctx;
    if (!set || !Array.isArray(set.nodes)) {
      throw new xpath.XPathException(xpath.XPathException.INVALID_EXPRESSION_ERR,
        `the argument of ${ast[1]}() must be a node-set`);
    }
    // The first node of the set in document order.
    const nodes = set.nodes.length > 1 ? xpath.sortUniqDocumentOrder(set.nodes.slice()) : set.nodes;
    return nameOf(nodes[0]);
  };
}

require.cache[xpathPath].exports = (core) => {
  const xpath = original(core);
  patchEvaluator(xpath);
  return xpath;
};

module.exports = {};
