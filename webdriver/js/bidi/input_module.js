// The input module: action sequences run tick by tick as the browser's input
// events, the input state that outlives them until releaseActions, and file
// inputs.

// WebDriver's special keys (U+E000-U+E05D): key value, DOM code, Windows key
// code and location, as a client's key actions name them.
var SPECIAL_KEYS = {
  0xE000: ['Unidentified', '', 0, 0], 0xE001: ['Cancel', '', 3, 0],
  0xE002: ['Help', 'Help', 47, 0], 0xE003: ['Backspace', 'Backspace', 8, 0],
  0xE004: ['Tab', 'Tab', 9, 0], 0xE005: ['Clear', '', 12, 0],
  0xE006: ['Enter', 'Enter', 13, 0], 0xE007: ['Enter', 'NumpadEnter', 13, 3],
  0xE008: ['Shift', 'ShiftLeft', 16, 1],
  0xE009: ['Control', 'ControlLeft', 17, 1],
  0xE00A: ['Alt', 'AltLeft', 18, 1], 0xE00B: ['Pause', 'Pause', 19, 0],
  0xE00C: ['Escape', 'Escape', 27, 0], 0xE00D: [' ', 'Space', 32, 0],
  0xE00E: ['PageUp', 'PageUp', 33, 0], 0xE00F: ['PageDown', 'PageDown', 34, 0],
  0xE010: ['End', 'End', 35, 0], 0xE011: ['Home', 'Home', 36, 0],
  0xE012: ['ArrowLeft', 'ArrowLeft', 37, 0],
  0xE013: ['ArrowUp', 'ArrowUp', 38, 0],
  0xE014: ['ArrowRight', 'ArrowRight', 39, 0],
  0xE015: ['ArrowDown', 'ArrowDown', 40, 0],
  0xE016: ['Insert', 'Insert', 45, 0], 0xE017: ['Delete', 'Delete', 46, 0],
  0xE018: [';', 'Semicolon', 186, 0], 0xE019: ['=', 'NumpadEqual', 187, 3],
  0xE024: ['*', 'NumpadMultiply', 106, 3], 0xE025: ['+', 'NumpadAdd', 107, 3],
  0xE026: [',', 'NumpadComma', 188, 3],
  0xE027: ['-', 'NumpadSubtract', 109, 3],
  0xE028: ['.', 'NumpadDecimal', 110, 3],
  0xE029: ['/', 'NumpadDivide', 111, 3],
  0xE03D: ['Meta', 'MetaLeft', 91, 1],
  0xE040: ['ZenkakuHankaku', '', 244, 0],
  0xE050: ['Shift', 'ShiftRight', 161, 2],
  0xE051: ['Control', 'ControlRight', 163, 2],
  0xE052: ['Alt', 'AltRight', 165, 2], 0xE053: ['Meta', 'MetaRight', 92, 2],
  0xE054: ['PageUp', 'Numpad9', 33, 3], 0xE055: ['PageDown', 'Numpad3', 34, 3],
  0xE056: ['End', 'Numpad1', 35, 3], 0xE057: ['Home', 'Numpad7', 36, 3],
  0xE058: ['ArrowLeft', 'Numpad4', 37, 3], 0xE059: ['ArrowUp', 'Numpad8', 38, 3],
  0xE05A: ['ArrowRight', 'Numpad6', 39, 3],
  0xE05B: ['ArrowDown', 'Numpad2', 40, 3],
  0xE05C: ['Insert', 'Numpad0', 45, 3], 0xE05D: ['Delete', 'NumpadDecimal', 46, 3]
};
(function () {
  for (var i = 0; i <= 9; i++) {
    SPECIAL_KEYS[0xE01A + i] = [String(i), 'Numpad' + i, 96 + i, 3];
  }
  for (var f = 1; f <= 12; f++) {
    SPECIAL_KEYS[0xE030 + f] = ['F' + f, 'F' + f, 111 + f, 0];
  }
})();

var MODIFIER_BITS = {Alt: 1, Control: 2, Meta: 4, Shift: 8};
var BUTTON_NAMES = ['left', 'middle', 'right', 'back', 'forward'];
var BUTTON_BITS = [1, 4, 2, 8, 16];

// The DOM code of an ordinary character on a US keyboard.
function codeOfCharacter(c) {
  if (/^[a-zA-Z]$/.test(c)) return 'Key' + c.toUpperCase();
  if (/^[0-9]$/.test(c)) return 'Digit' + c;
  var table = {' ': 'Space', '`': 'Backquote', '~': 'Backquote',
               '-': 'Minus', '_': 'Minus', '=': 'Equal', '+': 'Equal',
               '[': 'BracketLeft', '{': 'BracketLeft', ']': 'BracketRight',
               '}': 'BracketRight', '\\': 'Backslash', '|': 'Backslash',
               ';': 'Semicolon', ':': 'Semicolon', "'": 'Quote', '"': 'Quote',
               ',': 'Comma', '<': 'Comma', '.': 'Period', '>': 'Period',
               '/': 'Slash', '?': 'Slash', ')': 'Digit0', '!': 'Digit1',
               '@': 'Digit2', '#': 'Digit3', '$': 'Digit4', '%': 'Digit5',
               '^': 'Digit6', '&': 'Digit7', '*': 'Digit8', '(': 'Digit9'};
  return table[c] || '';
}

// What one key value means: key, code, key code, location and its text.
function describeKey(value) {
  var special = SPECIAL_KEYS[value.codePointAt(0)];
  if (special && Array.from(value).length === 1) {
    var text = special[2] === 13 ? '\r' :
        (special[0].length === 1 ? special[0] : '');
    return {key: special[0], code: special[1], keyCode: special[2],
            location: special[3], text: text};
  }
  var code = codeOfCharacter(value);
  var upper = value.toUpperCase();
  return {key: value, code: code, location: 0, text: value,
          keyCode: /^[A-Z0-9]$/.test(upper) ? upper.charCodeAt(0) : 0};
}

// Input state, by source id: {type, pressed (keys or buttons), x, y,
// subtype for pointers}; plus the modifiers held and the order things were
// pressed in, so releaseActions undoes them backwards.
var inputStates = Object.create(null);

function inputStateOf(contextId) {
  if (!inputStates[contextId]) {
    inputStates[contextId] = {sources: Object.create(null), modifiers: 0,
                              releases: [], clicks: {count: 0, at: 0, x: 0,
                                                     y: 0, button: -1}};
  }
  return inputStates[contextId];
}

// The centre of an element, in viewport coordinates.
function elementCentre(context, sharedId) {
  return callOnNode(context.id, sharedId, function () {
    if (this.nodeType !== 1) return 'element';
    if (!this.isConnected) return 'node';
    var rect = this.getBoundingClientRect();
    return {x: rect.left + rect.width / 2, y: rect.top + rect.height / 2};
  }, []).then(function (centre) {
    if (centre === 'element') {
      throw bidiError('no such element', 'Node ' + sharedId + ' is not an element');
    }
    if (centre === 'node') {
      throw bidiError('no such node', 'Node ' + sharedId + ' not found');
    }
    return centre;
  });
}

function dispatchKey(context, state, source, action) {
  var key = describeKey(action.value);
  var down = action.type === 'keyDown';
  var bit = MODIFIER_BITS[key.key] || 0;
  if (down) {
    if (bit) state.modifiers |= bit;
    source.pressed[action.value] = true;
    state.releases.push({source: source, value: action.value});
  } else {
    if (!source.pressed[action.value]) return Promise.resolve();
    delete source.pressed[action.value];
    if (bit) state.modifiers &= ~bit;
  }
  var event = {type: down ? (key.text ? 'keyDown' : 'rawKeyDown') : 'keyUp',
               modifiers: state.modifiers, key: key.key, code: key.code,
               windowsVirtualKeyCode: key.keyCode, location: key.location};
  if (down && key.text) {
    event.text = key.text;
    event.unmodifiedText = key.text;
  }
  return send('Input.dispatchKeyEvent', event, context.sessionId);
}

function mouseEvent(context, state, source, type, button, extra) {
  var offset = context.offset || {x: 0, y: 0};
  var event = Object.assign({type: type, x: source.x + offset.x,
                             y: source.y + offset.y,
                             modifiers: state.modifiers,
                             button: button < 0 ? 'none' :
                                 BUTTON_NAMES[button] || 'none',
                             buttons: source.buttons, clickCount: 0,
                             pointerType: source.pointerType === 'pen' ?
                                 'pen' : 'mouse'}, extra || {});
  return send('Input.dispatchMouseEvent', event, context.sessionId);
}

function dispatchPointer(context, state, source, action) {
  if (action.type === 'pointerMove') {
    var base = action.origin.type === 'pointer' ?
        Promise.resolve({x: source.x, y: source.y}) :
        action.origin.type === 'element' ?
        elementCentre(context, action.origin.sharedId) :
        Promise.resolve({x: 0, y: 0});
    return base.then(function (origin) {
      var x = origin.x + action.x;
      var y = origin.y + action.y;
      return viewportSize(context).then(function (size) {
        if (x < 0 || y < 0 || x > size.width || y > size.height) {
          throw bidiError('move target out of bounds',
                          'The target ' + x + ',' + y +
                          ' is outside the viewport');
        }
        source.x = x;
        source.y = y;
        return mouseEvent(context, state, source, 'mouseMoved',
                          source.lastButton === undefined ? -1 :
                              source.lastButton);
      });
    });
  }
  var down = action.type === 'pointerDown';
  var bit = BUTTON_BITS[action.button] || 0;
  if (down) {
    if (source.pressed[action.button]) return Promise.resolve();
    source.pressed[action.button] = true;
    source.buttons |= bit;
    state.releases.push({source: source, button: action.button});
    var clicks = state.clicks;
    var now = Date.now();
    var again = clicks.button === action.button && now - clicks.at < 500 &&
        Math.abs(clicks.x - source.x) < 5 && Math.abs(clicks.y - source.y) < 5;
    clicks.count = again ? clicks.count + 1 : 1;
    Object.assign(clicks, {at: now, x: source.x, y: source.y,
                           button: action.button});
  } else {
    if (!source.pressed[action.button]) return Promise.resolve();
    delete source.pressed[action.button];
    source.buttons &= ~bit;
  }
  source.lastButton = action.button;
  return mouseEvent(context, state, source,
                    down ? 'mousePressed' : 'mouseReleased', action.button,
                    {clickCount: state.clicks.count});
}

// The size of the context's viewport (a frame's own).
function viewportSize(context) {
  var size = function () {
    return {width: window.innerWidth, height: window.innerHeight};
  };
  if (context.id === context.top) return callInPageForValue(context, size, []);
  return contextRealm(context.id).then(function (realm) {
    return send('Runtime.evaluate', {expression: '(' + String(size) + ')()',
                                     contextId: realm.contextId,
                                     returnByValue: true}, realm.sessionId);
  }).then(function (reply) { return reply.result.value; });
}

function dispatchScroll(context, state, source, action) {
  var base = action.origin.type === 'element' ?
      elementCentre(context, action.origin.sharedId) :
      Promise.resolve({x: 0, y: 0});
  return base.then(function (origin) {
    source.x = origin.x + action.x;
    source.y = origin.y + action.y;
    return mouseEvent(context, state, source, 'mouseWheel', -1,
                      {deltaX: action.deltaX, deltaY: action.deltaY});
  });
}

function sourceState(state, sequence) {
  var source = state.sources[sequence.id];
  if (!source) {
    source = {type: sequence.type, pointerType: sequence.pointerType,
              pressed: Object.create(null), x: 0, y: 0, buttons: 0};
    state.sources[sequence.id] = source;
  }
  return source;
}

function dispatchAction(context, state, source, action) {
  if (action.type === 'pause') return Promise.resolve();
  if (source.type === 'key') return dispatchKey(context, state, source, action);
  if (source.type === 'wheel') {
    return dispatchScroll(context, state, source, action);
  }
  return dispatchPointer(context, state, source, action);
}

function wait(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

// Whether a node takes `count` files: '' if so, else what stops it.
// Disabled as HTML has it: by its own attribute or by a disabled fieldset
// around it (outside that fieldset's first legend), which the element's own
// property does not show. Answers the number of files it holds as well.
function fileInputProblem(count) {
  if (this.nodeType !== 1) return {problem: 'element'};
  if (this.namespaceURI !== 'http://www.w3.org/1999/xhtml' ||
      this.localName !== 'input' || this.type !== 'file') {
    return {problem: 'type'};
  }
  if (this.disabled || this.matches(':disabled')) return {problem: 'disabled'};
  if (count > 1 && !this.multiple) return {problem: 'multiple'};
  return {problem: '', selected: this.files ? this.files.length : 0};
}

var FILE_INPUT_PROBLEMS = {
  type: 'The element is not a file input',
  disabled: 'The file input is disabled',
  multiple: 'The file input takes one file'
};

// The paths of the files a file input holds, as the browser chose them; a
// file it cannot name (one a script put there) stands for no path, so that
// no selection counts as the same as it.
function selectedFilePaths(sessionId, objectId, count) {
  var paths = [];
  for (var i = 0; i < count; ++i) paths.push(i);
  return Promise.all(paths.map(function (index) {
    return send('Runtime.callFunctionOn', {
      functionDeclaration: 'function (i) { return this.files[i]; }',
      objectId: objectId, arguments: [{value: index}]
    }, sessionId).then(function (reply) {
      var file = reply.result && reply.result.objectId;
      if (!file) return null;
      return send('DOM.getFileInfo', {objectId: file}, sessionId)
          .then(function (info) { return info.path; },
                function () { return null; })
          .then(function (path) {
            releaseObject(file, sessionId);
            return path;
          });
    });
  }));
}

function sameFileSet(selected, files) {
  var wanted = files.filter(function (file, i) {
    return files.indexOf(file) === i;
  });
  return selected.length === wanted.length && wanted.every(function (file) {
    return selected.indexOf(file) !== -1;
  });
}

// input.setFiles on a resolved node: refused unless it is an enabled file
// input that takes that many files. Choosing the files it holds already
// changes nothing and fires "cancel" at it, as a user who closes the
// picker without a new choice does; any other choice replaces them.
function setInputFiles(sessionId, sharedId, objectId, files) {
  return send('Runtime.callFunctionOn', {
    functionDeclaration: String(fileInputProblem),
    objectId: objectId, arguments: [{value: files.length}],
    returnByValue: true
  }, sessionId).then(function (reply) {
    var checked = reply.exceptionDetails ? {problem: 'type'} :
        (reply.result && reply.result.value) || {problem: 'type'};
    if (checked.problem === 'element') {
      throw bidiError('no such element', 'Node ' + sharedId + ' is not an element');
    }
    if (checked.problem) {
      throw bidiError('unable to set file input',
                      FILE_INPUT_PROBLEMS[checked.problem]);
    }
    return selectedFilePaths(sessionId, objectId, checked.selected);
  }).then(function (selected) {
    if (sameFileSet(selected, files)) {
      return send('Runtime.callFunctionOn', {
        functionDeclaration: 'function () { this.dispatchEvent(' +
            'new Event("cancel", {bubbles: true})); }',
        objectId: objectId
      }, sessionId);
    }
    return send('DOM.setFileInputFiles', {files: files, objectId: objectId},
                sessionId);
  });
}

var INPUT_COMMANDS = {
  'input.performActions': function (params) {
    // A frame's actions are the page's input, at the frame's place in it.
    var context = requireAnyContext(params);
    var sequences = requireList(params, 'actions', readSequence);
    checkElementOrigins(context.id, sequences);
    var state = inputStates[context.id];
    checkSources(state ? state.sources : Object.create(null), sequences);
    state = inputStateOf(context.id);
    var sources = sequences.map(function (sequence) {
      return sourceState(state, sequence);
    });
    var ticks = Math.max.apply(null, [0].concat(sequences.map(function (s) {
      return s.actions.length;
    })));
    var tick = 0;
    function runTick() {
      if (tick >= ticks) return Promise.resolve({});
      if (!context.offset) {
        return frameOffset(context.id).then(function (offset) {
          context.offset = offset;
          return runTick();
        });
      }
      var index = tick++;
      var duration = 0;
      var steps = Promise.resolve();
      sequences.forEach(function (sequence, i) {
        var action = sequence.actions[index];
        if (!action) return;
        duration = Math.max(duration, action.duration);
        steps = steps.then(function () {
          return dispatchAction(context, state, sources[i], action);
        });
      });
      return steps.then(function () { return wait(duration); }).then(runTick);
    }
    return runTick();
  },
  'input.releaseActions': function (params) {
    var context = requireTopLevel(params);
    var state = inputStateOf(context.id);
    var releases = state.releases.reverse();
    delete inputStates[context.id];
    var steps = Promise.resolve();
    releases.forEach(function (release) {
      steps = steps.then(function () {
        if (release.value !== undefined) {
          return dispatchKey(context, state, release.source,
                             {type: 'keyUp', value: release.value});
        }
        return dispatchPointer(context, state, release.source,
                               {type: 'pointerUp', button: release.button});
      });
    });
    return steps.then(function () { return {}; });
  },
  'input.setFiles': function (params) {
    requireString(params, 'context');
    var element = requireObject(params, 'element');
    var sharedId = requireString(element, 'sharedId');
    var files = requireList(params, 'files', stringItem);
    var context = requireAnyContext(params);
    return contextRealm(context.id).then(function (realm) {
      return resolveSharedId(sharedId, realm).then(function (objectId) {
        return setInputFiles(realm.sessionId, sharedId, objectId, files)
            .then(function (result) {
              releaseObject(objectId, realm.sessionId);
              return result;
            }, function (e) {
              releaseObject(objectId, realm.sessionId);
              throw e;
            });
      });
    }).then(function () { return {}; });
  }
};
