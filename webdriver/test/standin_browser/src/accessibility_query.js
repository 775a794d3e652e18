'use strict';
// Accessibility.queryAXTree: the elements of a node's subtree (the node
// itself and shadow trees included, as the accessibility tree has them), in
// tree order, whose computed role and name are those asked for.

const { serverError } = require('./protocol_error');

function elementsInTreeOrder(node, out = []) {
  if (node.nodeType === 1) out.push(node);
  if (node.shadowRoot) elementsInTreeOrder(node.shadowRoot, out);
  for (const child of node.children || []) elementsInTreeOrder(child, out);
  return out;
}

const handlers = {
  'Accessibility.queryAXTree': (page, p) => {
    // Required here: the DOM commands require this module's neighbours.
    const { nodeOf } = require('./dom_commands');
    const { roleOf, nameOf } = require('./accessibility');
    if (p.nodeId === undefined && p.backendNodeId === undefined && p.objectId === undefined) {
      throw serverError('Either nodeId, backendNodeId or objectId must be specified');
    }
    const root = nodeOf(page, p);
    const nodes = [];
    for (const element of elementsInTreeOrder(root)) {
      const role = roleOf(element);
      const name = nameOf(element);
      if (p.role !== undefined && role !== p.role) continue;
      if (p.accessibleName !== undefined && name !== p.accessibleName) continue;
      const id = page.browser.nodeId(element);
      nodes.push({ nodeId: String(id), ignored: false, role: { type: 'role', value: role },
        name: { type: 'computedString', value: name }, backendDOMNodeId: id });
    }
    return { nodes };
  },
};

module.exports = { handlers };
