// input.performActions' parameters, read as the standard's action sequences:
// every field of every action is checked, and the whole command refused with
// "invalid argument" before any action runs. These checks are stricter than
// the classic actions route's on purpose: BiDi's command types are exact
// (durations and widths are unsigned integers, pointer properties have
// ranges), so a value out of them is refused, not rounded.

function requireUint(params, name, options) {
  return requireInteger(params, name,
                        Object.assign({min: 0, max: MAX_SAFE}, options));
}

function requireInt(params, name, options) {
  return requireInteger(params, name,
                        Object.assign({min: -MAX_SAFE, max: MAX_SAFE}, options));
}

// A key action's value: one code point or one grapheme cluster.
function requireKeyValue(action, label) {
  var value = requireString(action, 'value');
  var codePoints = Array.from(value).length;
  var graphemes = codePoints;
  if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
    graphemes = Array.from(new Intl.Segmenter(undefined,
                                              {granularity: 'grapheme'})
                               .segment(value)).length;
  }
  if (codePoints !== 1 && graphemes !== 1) {
    throw invalidArgument(label + '.value must be one key, got ' +
                          JSON.stringify(value));
  }
  return value;
}

// The properties pointer actions share: integers for sizes and twist,
// numbers in range for pressures and angles. The standard has no tilts
// (altitude and azimuth say the same): fields of those names are ignored
// like any other it does not define.
function readPointerProperties(action, out) {
  out.width = requireUint(action, 'width', {optional: true});
  out.height = requireUint(action, 'height', {optional: true});
  out.pressure = requireNumber(action, 'pressure',
                               {optional: true, min: 0, max: 1});
  out.tangentialPressure = requireNumber(action, 'tangentialPressure',
                                         {optional: true, min: -1, max: 1});
  out.twist = requireInteger(action, 'twist', {optional: true, min: 0, max: 359});
  out.altitudeAngle = requireNumber(action, 'altitudeAngle',
                                    {optional: true, min: 0, max: Math.PI / 2});
  out.azimuthAngle = requireNumber(action, 'azimuthAngle',
                                   {optional: true, min: 0, max: 2 * Math.PI});
}

// An origin: "viewport" when absent, "pointer" where `allowPointer`, or an
// element given by a shared reference.
function readOrigin(action, allowPointer) {
  var field = readField(action, 'origin', {optional: true});
  if (field.absent || field.value === 'viewport') return {type: 'viewport'};
  if (field.value === 'pointer' && allowPointer) return {type: 'pointer'};
  var origin = field.value;
  if (isPlainObject(origin) && origin.type === 'element' &&
      isPlainObject(origin.element) &&
      typeof origin.element.sharedId === 'string' &&
      (origin.element.handle === undefined ||
       typeof origin.element.handle === 'string')) {
    return {type: 'element', sharedId: origin.element.sharedId};
  }
  throw invalidArgument('origin must be "viewport", ' +
                        (allowPointer ? '"pointer" ' : '') + 'or an element');
}

var ACTION_TYPES = {none: ['pause'], key: ['pause', 'keyDown', 'keyUp'],
                    pointer: ['pause', 'pointerDown', 'pointerUp',
                              'pointerMove'],
                    wheel: ['pause', 'scroll']};

function readAction(sourceType, action, label) {
  if (!isPlainObject(action)) throw invalidArgument(label + ' must be an object');
  var type = requireEnum(action, 'type', ACTION_TYPES[sourceType]);
  var out = {type: type};
  out.duration = requireUint(action, 'duration', {optional: true}) || 0;
  if (type === 'keyDown' || type === 'keyUp') {
    out.value = requireKeyValue(action, label);
  } else if (type === 'pointerDown' || type === 'pointerUp') {
    out.button = requireUint(action, 'button');
    readPointerProperties(action, out);
  } else if (type === 'pointerMove') {
    out.x = requireNumber(action, 'x');
    out.y = requireNumber(action, 'y');
    out.origin = readOrigin(action, true);
    readPointerProperties(action, out);
  } else if (type === 'scroll') {
    out.x = requireInt(action, 'x');
    out.y = requireInt(action, 'y');
    out.deltaX = requireInt(action, 'deltaX');
    out.deltaY = requireInt(action, 'deltaY');
    out.origin = readOrigin(action, false);
  }
  return out;
}

// One action sequence; answers its source's id, type, pointer type and
// actions.
function readSequence(sequence, label) {
  if (!isPlainObject(sequence)) throw invalidArgument(label + ' must be an object');
  var type = requireEnum(sequence, 'type', ['none', 'key', 'pointer', 'wheel']);
  var id = requireString(sequence, 'id');
  var pointerType = null;
  if (type === 'pointer') {
    var parameters = requireObject(sequence, 'parameters', {optional: true});
    pointerType = (parameters &&
                   requireEnum(parameters, 'pointerType',
                               ['mouse', 'pen', 'touch'], {optional: true})) ||
        'mouse';
  }
  var actions = requireList(sequence, 'actions', function (action, at) {
    return readAction(type, action, at);
  });
  return {id: id, type: type, pointerType: pointerType, actions: actions};
}

// The sequences of one command against the sources the context's input
// state has and against each other: a source id keeps its type and its
// pointer type.
function checkSources(sources, sequences) {
  var seen = Object.create(null);
  sequences.forEach(function (sequence) {
    var known = sources[sequence.id] || seen[sequence.id];
    if (known && (known.type !== sequence.type ||
                  known.pointerType !== sequence.pointerType)) {
      throw invalidArgument('Input source ' + sequence.id + ' is a ' +
                            (known.pointerType || known.type) + ' source');
    }
    seen[sequence.id] = sequence;
  });
}

// Element origins must name a node of the document the actions run in; a
// shared id of another context's document, of an earlier document or of
// none is "no such node", found before anything runs.
function checkElementOrigins(contextId, sequences) {
  var loader = loaderOf(contextId);
  sequences.forEach(function (sequence) {
    sequence.actions.forEach(function (action) {
      if (!action.origin || action.origin.type !== 'element') return;
      var parsed = parseSharedId(action.origin.sharedId);
      if (!parsed || parsed.context !== contextId ||
          (loader && parsed.loaderId !== loader)) {
        throw bidiError('no such node',
                        'Node ' + action.origin.sharedId + ' not found');
      }
    });
  });
}
