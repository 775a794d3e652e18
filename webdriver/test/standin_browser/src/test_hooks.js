'use strict';
// Switches tests use to make the browser misbehave on purpose, and the logs
// they read back. Each switch may also come from the environment as
// VELLUM_STANDIN_<NAME> (upper case, dashes as underscores).
//
//   --standin-command-log=FILE     append every received message, one a line
//   --standin-launch-log=FILE      write {argv, env} as JSON at start
//   --standin-http-log=FILE        append each HTTP request's line and headers
//                                  as one JSON object a line
//   --standin-fail=METHOD[=CODE[:MESSAGE]]  answer METHOD with an error
//   --standin-delay=METHOD=MS      answer METHOD after MS milliseconds
//   --standin-crash=METHOD         abort (signal) when METHOD arrives; "start" at start
//   --standin-exit-code=N          exit with N right at start
//   --standin-exit-on=METHOD=N     exit with N when METHOD arrives
//   --standin-product=TEXT         product text instead of the built-in one
//   --standin-screen-size=W,H      the size of the screen windows are shown on
//                                  (default 1920,1080)

const fs = require('node:fs');

function hookValue(switches, name) {
  if (switches.has(`standin-${name}`)) return switches.get(`standin-${name}`);
  const env = process.env[`VELLUM_STANDIN_${name.toUpperCase().replace(/-/g, '_')}`];
  return env === undefined ? undefined : env;
}

function splitRule(text) {
  const at = text.indexOf('=');
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + 1)];
}

class TestHooks {
  constructor(switches) {
    this.commandLog = hookValue(switches, 'command-log');
    this.launchLog = hookValue(switches, 'launch-log');
    this.httpLog = hookValue(switches, 'http-log');
    this.product = hookValue(switches, 'product');
    this.screenSize = hookValue(switches, 'screen-size');
    this.exitCode = hookValue(switches, 'exit-code');
    this.crashOn = hookValue(switches, 'crash');
    this.failures = new Map();
    this.delays = new Map();
    this.exits = new Map();
    const fail = hookValue(switches, 'fail');
    if (fail) {
      const [method, rest] = splitRule(fail);
      const colon = rest.indexOf(':');
      const code = rest ? Number(colon < 0 ? rest : rest.slice(0, colon)) : -32000;
      const message = colon < 0 ? 'Injected failure' : rest.slice(colon + 1);
      this.failures.set(method, { code, message });
    }
    const delay = hookValue(switches, 'delay');
    if (delay) {
      const [method, ms] = splitRule(delay);
      this.delays.set(method, Number(ms) || 0);
    }
    const exitOn = hookValue(switches, 'exit-on');
    if (exitOn) {
      const [method, code] = splitRule(exitOn);
      this.exits.set(method, Number(code) || 0);
    }
  }

  writeLaunchLog(argv) {
    if (!this.launchLog) return;
    fs.writeFileSync(this.launchLog, JSON.stringify({ argv, env: process.env }, null, 1));
  }

  logCommand(text) {
    if (this.commandLog) fs.appendFileSync(this.commandLog, `${text.replace(/\n/g, ' ')}\n`);
  }

  // What to do with a command before it runs.
  beforeCommand(method) {
    return {
      crash: this.crashOn === method,
      exitCode: this.exits.get(method),
      error: this.failures.get(method),
      delayMs: this.delays.get(method) || 0,
    };
  }
}

module.exports = { TestHooks };
