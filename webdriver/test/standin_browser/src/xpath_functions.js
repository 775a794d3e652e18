'use strict';
// XPath's name(), local-name() and namespace-uri() in jsdom read properties
// that elements do not have (and throw when called without an argument, or
// on an empty node-set), so an expression such as //*[name()='a'] fails in
// every document. A browser answers them from the node's qualified name,
// local name and namespace. jsdom builds its XPath evaluator once per
// window from the module's export: the export is wrapped before jsdom's
// interfaces load, and the evaluator answers these three functions itself.
//
// jsdom's parser also fails on a malformed expression ('//*[') with a plain
// Error or its own XPathException, where a browser throws a SyntaxError
// DOMException that names the expression; evaluate() and createExpression()
// parse first and translate that failure.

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

// The parsed expression, or the SyntaxError a browser throws for a string
// that is no XPath expression. Only the parse is translated: errors of the
// evaluation (a result of the wrong type) keep their own kind.
function parseOrThrow(window, xpath, method, expression, resolver) {
  try {
    return new xpath.XPathExpression(expression, resolver);
  } catch (_) {
    throw new window.DOMException(`Failed to execute '${method}' on 'Document': The string '${expression}' `
      + 'is not a valid XPath expression.', 'SyntaxError');
  }
}

function patchParsing(window, xpath) {
  const proto = xpath.XPathEvaluator.prototype;
  proto.createExpression = function createExpression(expression, resolver) {
    return parseOrThrow(window, xpath, 'createExpression', String(expression), resolver);
  };
  proto.evaluate = function evaluate(expression, contextNode, resolver, type, result) {
    return parseOrThrow(window, xpath, 'evaluate', String(expression), resolver)
      .evaluate(contextNode, type, result);
  };
  window.Document.prototype.createExpression = proto.createExpression;
  window.Document.prototype.evaluate = proto.evaluate;
}

require.cache[xpathPath].exports = (core) => {
  const xpath = original(core);
  patchEvaluator(xpath);
  patchParsing(core, xpath);
  return xpath;
};

module.exports = {};
