'use strict';
// Identifiers the browser hands out: target, frame and loader ids (32 upper
// hex digits), session ids, execution contexts and history entries.

const crypto = require('node:crypto');

const hex32 = () => crypto.randomBytes(16).toString('hex').toUpperCase();
let contextId = 0;
let historyId = 0;
let exceptionId = 0;
let requestId = 1000;
const started = process.hrtime.bigint();

module.exports = {
  targetId: hex32,
  frameId: hex32,
  loaderId: hex32,
  sessionId: hex32,
  browserContextId: hex32,
  nextContextId: () => ++contextId,
  uniqueContextId: () => `${crypto.randomInt(1, 2 ** 47)}.${crypto.randomInt(1, 2 ** 47)}`,
  historyId: () => ++historyId,
  exceptionId: () => ++exceptionId,
  nextRequestId: () => ++requestId,
  monotonicSeconds: () => Number(process.hrtime.bigint() - started) / 1e9 + 1000,
};
