function executeAsyncScript(script, args, userSupplied, timeout) {
  // Runs script with a completion callback after args (and a failure
  // callback too for the server's own scripts) and settles to
  // {status, value}. A user script finishes only through its callback; the
  // server enforces the time-out.
  var Prom = globalThis.cdc_adoQpoasnfa76pfcZLmcfl_Promise || Promise;
  function isThenable(value) {
    return value !== null && value !== undefined &&
        (typeof value === 'object' || typeof value === 'function') &&
        typeof value.then === 'function';
  }
  function succeeded(value) {
    return {status: 0, value: value};
  }
  function failed(error) {
    var status = 17;
    if (!userSupplied) {
      status = error && typeof error.code === 'number' ? error.code : 13;
    }
    var message = error !== null && error !== undefined &&
        error.message !== undefined ? error.message : error;
    message = String(message);
    if (error && error.stack) message += '\nJavaScript stack:\n' + error.stack;
    return {status: status, value: message};
  }
  return new Prom(function (resolve, reject) {
    var callArgs = [];
    for (var i = 0; i < args.length; i++) callArgs[i] = args[i];
    callArgs[callArgs.length] = resolve;
    if (!userSupplied) callArgs[callArgs.length] = reject;
    var returned = new Function(script).apply(null, callArgs);
    if (isThenable(returned)) {
      returned.then(function (value) {
        if (!userSupplied || isThenable(value)) resolve(value);
      }, reject);
    }
  }).then(succeeded, failed);
}
