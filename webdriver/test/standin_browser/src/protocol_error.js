'use strict';
// Error replies of the debugging protocol. Handlers throw these; the
// dispatcher turns them into {"error": {"code", "message"}} replies.

const SERVER_ERROR = -32000;
const SESSION_NOT_FOUND = -32001;
const METHOD_NOT_FOUND = -32601;
const INVALID_PARAMS = -32602;

class ProtocolError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function serverError(message) {
  return new ProtocolError(SERVER_ERROR, message);
}

function invalidParams(message) {
  return new ProtocolError(INVALID_PARAMS, message);
}

function methodNotFound(method) {
  return new ProtocolError(METHOD_NOT_FOUND, `'${method}' wasn't found`);
}

// Reads a required parameter of the given JavaScript type.
function required(params, name, type) {
  const value = params ? params[name] : undefined;
  if (value === undefined) throw invalidParams(`Invalid parameters: Failed to deserialize params.${name} - BINDINGS: mandatory field missing`);
  if (type && typeof value !== type) throw invalidParams(`Invalid parameters: Failed to deserialize params.${name} - BINDINGS: ${type} value expected`);
  return value;
}

module.exports = {
  ProtocolError, serverError, invalidParams, methodNotFound, required,
  SERVER_ERROR, SESSION_NOT_FOUND, METHOD_NOT_FOUND, INVALID_PARAMS,
};
