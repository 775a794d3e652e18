// Parameter checks of the commands: each reads one field of a command's
// parameters and throws "invalid argument" naming the field when it has the
// wrong type or range, so that nothing is looked up with a bad value.

// The bound of the standard's js-uint and js-int: 2^53 - 1.
var MAX_SAFE = 9007199254740991;

function invalidArgument(message) {
  return bidiError('invalid argument', message);
}

function typeName(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The parameters object itself (absent counts as empty).
function paramsObject(params) {
  if (params === undefined) return {};
  if (!isPlainObject(params)) {
    throw invalidArgument('params must be an object, got ' + typeName(params));
  }
  return params;
}

// `options`: {optional: bool}. Answers undefined for an absent optional
// field; null is a value, and refused unless the check allows it.
function readField(params, name, options) {
  var present = Object.prototype.hasOwnProperty.call(params, name);
  if (!present && options && options.optional) return {absent: true};
  if (!present) throw invalidArgument(name + ' is required');
  return {value: params[name]};
}

function requireString(params, name, options) {
  var field = readField(params, name, options);
  if (field.absent) return undefined;
  if (typeof field.value !== 'string') {
    throw invalidArgument(name + ' must be a string, got ' +
                          typeName(field.value));
  }
  return field.value;
}

function requireBoolean(params, name, options) {
  var field = readField(params, name, options);
  if (field.absent) return undefined;
  if (typeof field.value !== 'boolean') {
    throw invalidArgument(name + ' must be a boolean, got ' +
                          typeName(field.value));
  }
  return field.value;
}

// An integer (a JS number without fraction) within [min, max]; either bound
// may be undefined.
function requireInteger(params, name, options) {
  var field = readField(params, name, options);
  if (field.absent) return undefined;
  var value = field.value;
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw invalidArgument(name + ' must be an integer, got ' +
                          JSON.stringify(value));
  }
  checkRange(name, value, options);
  return value;
}

function requireNumber(params, name, options) {
  var field = readField(params, name, options);
  if (field.absent) return undefined;
  var value = field.value;
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw invalidArgument(name + ' must be a number, got ' +
                          JSON.stringify(value));
  }
  checkRange(name, value, options);
  return value;
}

function checkRange(name, value, options) {
  var min = options && options.min;
  var max = options && options.max;
  if ((min !== undefined && value < min) ||
      (max !== undefined && value > max)) {
    throw invalidArgument(name + ' must be in [' +
                          (min === undefined ? '' : min) + ', ' +
                          (max === undefined ? '' : max) + '], got ' + value);
  }
}

// One of the listed strings.
function requireEnum(params, name, allowed, options) {
  var value = requireString(params, name, options);
  if (value !== undefined && allowed.indexOf(value) === -1) {
    throw invalidArgument(name + ' must be one of ' + allowed.join(', ') +
                          ', got ' + JSON.stringify(value));
  }
  return value;
}

function requireObject(params, name, options) {
  var field = readField(params, name, options);
  if (field.absent) return undefined;
  if (options && options.nullable && field.value === null) return null;
  if (!isPlainObject(field.value)) {
    throw invalidArgument(name + ' must be an object, got ' +
                          typeName(field.value));
  }
  return field.value;
}

// A list whose items `check(item, label)` accepts; `options.nonEmpty`
// refuses an empty list.
function requireList(params, name, check, options) {
  var field = readField(params, name, options);
  if (field.absent) return undefined;
  if (!Array.isArray(field.value)) {
    throw invalidArgument(name + ' must be a list, got ' +
                          typeName(field.value));
  }
  if (options && options.nonEmpty && !field.value.length) {
    throw invalidArgument(name + ' must not be empty');
  }
  return field.value.map(function (item, i) {
    return check(item, name + '[' + i + ']');
  });
}

function stringItem(item, label) {
  if (typeof item !== 'string') {
    throw invalidArgument(label + ' must be a string, got ' + typeName(item));
  }
  return item;
}
