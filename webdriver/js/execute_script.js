function executeScript(body, args) {
  // Runs a script body as an async function, so that it may use await, and
  // answers a promise of its result. Every failure of the script is a
  // JavaScript error, whatever the code it carries.
  var Prom = globalThis.cdc_adoQpoasnfa76pfcZLmcfl_Promise || Promise;
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  function scriptError(error) {
    var message = error;
    if (error !== null && error !== undefined && error.message !== undefined) {
      message = error.message;
    }
    throw {code: 17, message: message};
  }
  try {
    return Prom.resolve(new AsyncFunction(body).apply(null, args))
        .then(undefined, scriptError);
  } catch (e) {
    return Prom.reject(e).then(undefined, scriptError);
  }
}
