// The emulation module: overrides of what pages see (locale, timezone,
// geolocation, media features, screen, user agent, touch, network, ...),
// kept for top-level contexts, for user contexts and for every context,
// and given to each page they cover, to pages that exist when they are set
// and to pages made later.

// Kind -> {global, userContexts: {id: value}, contexts: {id: value}}; a
// value that is undefined (or absent) is unset.
var emulationOverrides = Object.create(null);

function overrideStore(kind) {
  if (!emulationOverrides[kind]) {
    emulationOverrides[kind] = {global: undefined,
                                userContexts: Object.create(null),
                                contexts: Object.create(null)};
  }
  return emulationOverrides[kind];
}

// The value that holds for a top-level context: its own, else its user
// context's, else the one for every context; undefined when none is set.
function overrideFor(kind, contextId) {
  var store = emulationOverrides[kind];
  if (!store) return undefined;
  if (store.contexts[contextId] !== undefined) return store.contexts[contextId];
  var userContext = userContextOf(contextId);
  if (store.userContexts[userContext] !== undefined) {
    return store.userContexts[userContext];
  }
  return store.global;
}

// A closed page's own overrides go with it (page ids are never reused).
function forgetEmulationOf(contextId) {
  Object.keys(emulationOverrides).forEach(function (kind) {
    delete emulationOverrides[kind].contexts[contextId];
  });
}

function hasField(params, name) {
  return Object.prototype.hasOwnProperty.call(params, name);
}

function userContextItem(item, label) {
  return requireUserContext(stringItem(item, label));
}

// What a command names: {contexts: [...]}, {userContexts: [...]} or
// {global: true}. `targetRequired` refuses naming neither.
function readEmulationTargets(params, targetRequired) {
  var named = hasField(params, 'contexts');
  var inUserContexts = hasField(params, 'userContexts');
  if (named && inUserContexts) {
    throw invalidArgument('contexts and userContexts are mutually exclusive');
  }
  if (named) {
    return {contexts: requireList(params, 'contexts', topLevelContextItem,
                                  {nonEmpty: true})};
  }
  if (inUserContexts) {
    return {userContexts: requireList(params, 'userContexts', userContextItem,
                                      {nonEmpty: true})};
  }
  if (targetRequired) {
    throw invalidArgument('contexts or userContexts is required');
  }
  return {global: true};
}

function pagesInUserContext(userContext) {
  return Object.keys(contexts).filter(function (id) {
    return contexts[id].sessionId && contexts[id].userContext === userContext;
  });
}

// Stores `value` (null: unset) for what `targets` names and answers the
// top-level contexts it may change. `userContextMode` says what a user
// context's value does to its pages' own: 'keep' them (a page's own value
// still wins), 'set' them to it, or 'drop' them.
function storeOverride(kind, value, targets, userContextMode) {
  var store = overrideStore(kind);
  var stored = value === null ? undefined : value;
  var affected = [];
  if (targets.contexts) {
    targets.contexts.forEach(function (id) {
      store.contexts[id] = stored;
      if (affected.indexOf(id) === -1) affected.push(id);
    });
  } else if (targets.userContexts) {
    targets.userContexts.forEach(function (userContext) {
      store.userContexts[userContext] = stored;
      pagesInUserContext(userContext).forEach(function (id) {
        if (userContextMode === 'set') store.contexts[id] = stored;
        if (userContextMode === 'drop') store.contexts[id] = undefined;
        if (affected.indexOf(id) === -1) affected.push(id);
      });
    });
  } else {
    store.global = stored;
    affected = Object.keys(contexts).filter(function (id) {
      return !!contexts[id].sessionId;
    });
  }
  return affected;
}

// -- what each override sends the browser --

// The media features a page can be given, each with its values ('uint':
// any unsigned integer). The browser takes every one.
var MEDIA_FEATURES = {
  'any-hover': ['none', 'hover'],
  'any-pointer': ['none', 'coarse', 'fine'],
  'color': 'uint',
  'color-gamut': ['srgb', 'p3', 'rec2020'],
  'color-index': 'uint',
  'display-mode': ['fullscreen', 'standalone', 'minimal-ui', 'browser',
                   'picture-in-picture'],
  'dynamic-range': ['standard', 'high'],
  'environment-blending': ['opaque', 'additive', 'subtractive'],
  'forced-colors': ['none', 'active'],
  'grid': [0, 1],
  'horizontal-viewport-segments': 'uint',
  'hover': ['none', 'hover'],
  'inverted-colors': ['none', 'inverted'],
  'monochrome': 'uint',
  'nav-controls': ['none', 'back'],
  'overflow-block': ['none', 'scroll', 'optional-paged', 'paged'],
  'overflow-inline': ['none', 'scroll'],
  'pointer': ['none', 'coarse', 'fine'],
  'prefers-color-scheme': ['light', 'dark'],
  'prefers-contrast': ['no-preference', 'more', 'less', 'custom'],
  'prefers-reduced-data': ['no-preference', 'reduce'],
  'prefers-reduced-motion': ['no-preference', 'reduce'],
  'prefers-reduced-transparency': ['no-preference', 'reduce'],
  'scan': ['interlace', 'progressive'],
  'scripting': ['none', 'initial-only', 'enabled'],
  'update': ['none', 'slow', 'fast'],
  'vertical-viewport-segments': 'uint',
  'video-color-gamut': ['srgb', 'p3', 'rec2020'],
  'video-dynamic-range': ['standard', 'high']
};

// Forced colours and media features go to the browser together: it takes
// the whole list of emulated features at once. A forced colours theme
// makes forced colours active with its colour scheme, unless the media
// features name those themselves.
function applyMedia(contextId, sessionId) {
  var features = Object.create(null);
  var theme = overrideFor('forcedColorsTheme', contextId);
  if (theme !== undefined) {
    features['forced-colors'] = 'active';
    features['prefers-color-scheme'] = theme;
  }
  var media = overrideFor('mediaFeatures', contextId) || {};
  Object.keys(media).forEach(function (name) { features[name] = media[name]; });
  return send('Emulation.setEmulatedMedia', {
    media: '',
    features: Object.keys(features).map(function (name) {
      return {name: name, value: String(features[name])};
    })
  }, sessionId);
}

// Screen size, orientation, viewport meta and the viewport of
// browsingContext.setViewport are one device metrics override.
var ORIENTATION_ANGLES = {
  portrait: {'portrait-primary': 0, 'landscape-primary': 90,
             'portrait-secondary': 180, 'landscape-secondary': 270},
  landscape: {'landscape-primary': 0, 'portrait-primary': 90,
              'landscape-secondary': 180, 'portrait-secondary': 270}
};

function applyDeviceMetrics(contextId, sessionId) {
  var viewport = contexts[contextId] && contexts[contextId].viewport;
  var screen = overrideFor('screenArea', contextId);
  var orientation = overrideFor('screenOrientation', contextId);
  var viewportMeta = overrideFor('viewportMeta', contextId);
  if (!viewport && !screen && !orientation && viewportMeta === undefined) {
    return send('Emulation.clearDeviceMetricsOverride', {}, sessionId);
  }
  var metrics = {width: viewport ? viewport.width : 0,
                 height: viewport ? viewport.height : 0,
                 deviceScaleFactor: viewport ? viewport.ratio : 0,
                 mobile: viewportMeta === true};
  if (screen) {
    metrics.screenWidth = screen.width;
    metrics.screenHeight = screen.height;
  }
  if (orientation) {
    metrics.screenOrientation = {
      type: orientation.type.replace(/-(\w)/, function (m, c) {
        return c.toUpperCase();
      }),
      angle: ORIENTATION_ANGLES[orientation.natural][orientation.type]
    };
  }
  return send('Emulation.setDeviceMetricsOverride', metrics, sessionId);
}

function applyGeolocation(contextId, sessionId) {
  var position = overrideFor('geolocation', contextId);
  if (position === undefined) {
    return send('Emulation.clearGeolocationOverride', {}, sessionId);
  }
  // Without coordinates the browser reports the position unavailable.
  var request = {};
  if (position.coordinates) {
    Object.keys(position.coordinates).forEach(function (name) {
      if (position.coordinates[name] !== null) {
        request[name] = position.coordinates[name];
      }
    });
    if (request.accuracy === undefined) request.accuracy = 1;
  }
  return send('Emulation.setGeolocationOverride', request, sessionId);
}

// Each override's way to the browser; kinds that share a command share it.
var EMULATION_APPLIERS = {
  forcedColorsTheme: applyMedia,
  mediaFeatures: applyMedia,
  screenArea: applyDeviceMetrics,
  screenOrientation: applyDeviceMetrics,
  viewportMeta: applyDeviceMetrics,
  geolocation: applyGeolocation,
  locale: function (contextId, sessionId) {
    var locale = overrideFor('locale', contextId);
    return send('Emulation.setLocaleOverride',
                locale === undefined ? {} : {locale: locale}, sessionId);
  },
  timezone: function (contextId, sessionId) {
    var timezone = overrideFor('timezone', contextId);
    return send('Emulation.setTimezoneOverride',
                {timezoneId: timezone === undefined ? '' : timezone},
                sessionId);
  },
  userAgent: function (contextId, sessionId) {
    var userAgent = overrideFor('userAgent', contextId);
    // An empty one puts the browser's own back, in headers and navigator.
    return send('Emulation.setUserAgentOverride',
                {userAgent: userAgent === undefined ? '' : userAgent},
                sessionId);
  },
  scriptingEnabled: function (contextId, sessionId) {
    return send('Emulation.setScriptExecutionDisabled',
                {value: overrideFor('scriptingEnabled', contextId) === false},
                sessionId);
  },
  // The browser's scrollbars either take room (classic) or are hidden,
  // taking none, as overlay scrollbars do.
  scrollbarType: function (contextId, sessionId) {
    return send('Emulation.setScrollbarsHidden',
                {hidden: overrideFor('scrollbarType', contextId) === 'overlay'},
                sessionId);
  },
  touch: function (contextId, sessionId) {
    var points = overrideFor('touch', contextId);
    return send('Emulation.setTouchEmulationEnabled', points === undefined ?
                {enabled: false} : {enabled: true, maxTouchPoints: points},
                sessionId);
  },
  networkConditions: function (contextId, sessionId) {
    var conditions = overrideFor('networkConditions', contextId);
    return send('Network.emulateNetworkConditions', {
      offline: !!(conditions && conditions.offline), latency: 0,
      downloadThroughput: -1, uploadThroughput: -1
    }, sessionId);
  }
};

// Gives the affected pages what now holds for them; a browser that refuses
// cannot emulate it. A page closed meanwhile needs nothing any more.
function applyOverride(kind, affected) {
  return Promise.all(affected.map(function (id) {
    var context = contexts[id];
    if (!context || !context.sessionId) return null;
    return EMULATION_APPLIERS[kind](id, context.sessionId)
        .catch(function (e) {
          if (e && e.bidiError === 'no such frame') return null;
          throw bidiError('unsupported operation', 'The browser cannot ' +
                          'emulate ' + kind + ': ' + (e && e.message));
        });
  })).then(function () { return {}; });
}

// A page being set up gets every override that holds for it, before it
// runs its first document.
function installEmulation(contextId) {
  var sessionId = contexts[contextId].sessionId;
  var done = [];
  return Promise.all(Object.keys(EMULATION_APPLIERS).map(function (kind) {
    var applier = EMULATION_APPLIERS[kind];
    if (done.indexOf(applier) !== -1) return null;
    var set = Object.keys(EMULATION_APPLIERS).some(function (other) {
      return EMULATION_APPLIERS[other] === applier &&
          overrideFor(other, contextId) !== undefined;
    });
    if (!set) return null;
    done.push(applier);
    return applier(contextId, sessionId).catch(function (e) {
      debug('cannot emulate ' + kind + ' in ' + contextId + ': ' + e.message);
    });
  }));
}

// The overrides are the session's: they go with it, and each page that had
// one is given the browser's own behaviour back.
function removeAllEmulation() {
  var kinds = Object.keys(emulationOverrides);
  emulationOverrides = Object.create(null);
  var appliers = [];
  kinds.forEach(function (kind) {
    if (appliers.indexOf(EMULATION_APPLIERS[kind]) === -1) {
      appliers.push(EMULATION_APPLIERS[kind]);
    }
  });
  return Promise.all(Object.keys(contexts).map(function (id) {
    var sessionId = contexts[id].sessionId;
    if (!sessionId) return null;
    return Promise.all(appliers.map(function (applier) {
      return applier(id, sessionId).catch(function () {});
    }));
  }));
}

// -- parameters --

// A field that is a value or null; `read` checks the value.
function nullable(params, name, read) {
  return readField(params, name).value === null ? null : read(params, name);
}

function readMediaFeatures(params) {
  var features = requireObject(params, 'features', {nullable: true});
  if (features === null) return null;
  var result = {};
  Object.keys(features).forEach(function (name) {
    var allowed = hasField(MEDIA_FEATURES, name) ? MEDIA_FEATURES[name] : null;
    if (!allowed) throw invalidArgument('Unknown media feature ' + name);
    var value = features[name];
    if (value === null) return;
    if (allowed === 'uint') {
      requireInteger(features, name, {min: 0, max: MAX_SAFE});
    } else if (allowed.indexOf(value) === -1) {
      throw invalidArgument(name + ' must be one of ' + allowed.join(', ') +
                            ', got ' + JSON.stringify(value));
    }
    result[name] = value;
  });
  return result;
}

function readCoordinates(coordinates) {
  var read = {latitude: requireNumber(coordinates, 'latitude',
                                      {min: -90, max: 90}),
              longitude: requireNumber(coordinates, 'longitude',
                                       {min: -180, max: 180})};
  var optional = {accuracy: {min: 0}, altitude: {}, altitudeAccuracy: {min: 0},
                  heading: {min: 0, max: 360}, speed: {min: 0}};
  Object.keys(optional).forEach(function (name) {
    if (!hasField(coordinates, name) || coordinates[name] === null) return;
    var range = Object.assign({optional: true}, optional[name]);
    read[name] = requireNumber(coordinates, name, range);
  });
  if (hasField(coordinates, 'altitudeAccuracy') &&
      !hasField(coordinates, 'altitude')) {
    throw invalidArgument('altitudeAccuracy needs an altitude');
  }
  return read;
}

// {coordinates} | {error: true}; null clears.
function readGeolocation(params) {
  var withCoordinates = hasField(params, 'coordinates');
  if (withCoordinates === hasField(params, 'error')) {
    throw invalidArgument('Exactly one of coordinates and error is required');
  }
  if (!withCoordinates) {
    var error = requireObject(params, 'error');
    requireEnum(error, 'type', ['positionUnavailable']);
    return {error: true};
  }
  var coordinates = requireObject(params, 'coordinates', {nullable: true});
  return coordinates === null ? null :
      {coordinates: readCoordinates(coordinates)};
}

function readLocale(params, name) {
  var locale = requireString(params, name);
  try {
    Intl.getCanonicalLocales(locale);
  } catch (e) {
    throw invalidArgument(JSON.stringify(locale) + ' is not a language tag');
  }
  return locale;
}

var TIMEZONE_OFFSET = /^[+-]([01][0-9]|2[0-3])(:?[0-5][0-9])?$/;

function readTimezone(params, name) {
  var timezone = requireString(params, name);
  if (TIMEZONE_OFFSET.test(timezone)) return timezone;
  try {
    new Intl.DateTimeFormat('en-US', {timeZone: timezone});
  } catch (e) {
    throw invalidArgument(JSON.stringify(timezone) + ' is not a timezone');
  }
  return timezone;
}

function readScreenOrientation(params, name) {
  var orientation = requireObject(params, name);
  return {natural: requireEnum(orientation, 'natural',
                               ['portrait', 'landscape']),
          type: requireEnum(orientation, 'type', [
            'portrait-primary', 'portrait-secondary', 'landscape-primary',
            'landscape-secondary'])};
}

function readScreenArea(params, name) {
  var area = requireObject(params, name);
  return {width: requireInteger(area, 'width', {min: 0, max: MAX_SAFE}),
          height: requireInteger(area, 'height', {min: 0, max: MAX_SAFE})};
}

function readOnly(allowed) {
  return function (params, name) {
    var value = params[name];
    if (value !== allowed) {
      throw invalidArgument(name + ' must be ' + allowed + ' or null, got ' +
                            JSON.stringify(value));
    }
    return value;
  };
}

// One command: its value read by `read` (null: clear), stored as `kind`
// for what it names, and given to the pages it covers. `options`:
// {targetRequired, userContextMode}.
function emulate(params, kind, read, options) {
  options = options || {};
  var value = read(params);
  var targets = readEmulationTargets(params, !!options.targetRequired);
  var affected = storeOverride(kind, value, targets,
                               options.userContextMode || 'keep');
  return applyOverride(kind, affected);
}

// A reader of the field `name`, which is a value `read` checks, or null.
function field(name, read) {
  return function (params) { return nullable(params, name, read); };
}

function enumField(name, allowed) {
  return field(name, function (params) {
    return requireEnum(params, name, allowed);
  });
}

var EMULATION_COMMANDS = {
  'emulation.setForcedColorsModeThemeOverride': function (params) {
    return emulate(params, 'forcedColorsTheme',
                   enumField('theme', ['light', 'dark']));
  },
  'emulation.setGeolocationOverride': function (params) {
    return emulate(params, 'geolocation', readGeolocation);
  },
  'emulation.setLocaleOverride': function (params) {
    return emulate(params, 'locale', field('locale', readLocale),
                   {targetRequired: true, userContextMode: 'set'});
  },
  'emulation.setMediaFeaturesOverride': function (params) {
    return emulate(params, 'mediaFeatures', readMediaFeatures);
  },
  'emulation.setNetworkConditions': function (params) {
    return emulate(params, 'networkConditions',
                   field('networkConditions', function (p, name) {
                     requireEnum(requireObject(p, name), 'type', ['offline']);
                     return {offline: true};
                   }));
  },
  'emulation.setScreenOrientationOverride': function (params) {
    return emulate(params, 'screenOrientation',
                   field('screenOrientation', readScreenOrientation),
                   {targetRequired: true, userContextMode: 'drop'});
  },
  'emulation.setScreenSettingsOverride': function (params) {
    return emulate(params, 'screenArea', field('screenArea', readScreenArea),
                   {targetRequired: true});
  },
  'emulation.setScriptingEnabled': function (params) {
    return emulate(params, 'scriptingEnabled',
                   field('enabled', readOnly(false)), {targetRequired: true});
  },
  'emulation.setScrollbarTypeOverride': function (params) {
    return emulate(params, 'scrollbarType',
                   enumField('scrollbarType', ['classic', 'overlay']));
  },
  'emulation.setTimezoneOverride': function (params) {
    return emulate(params, 'timezone', field('timezone', readTimezone),
                   {targetRequired: true, userContextMode: 'set'});
  },
  'emulation.setTouchOverride': function (params) {
    return emulate(params, 'touch', field('maxTouchPoints', function (p, name) {
      return requireInteger(p, name, {min: 1, max: MAX_SAFE});
    }));
  },
  'emulation.setUserAgentOverride': function (params) {
    return emulate(params, 'userAgent', field('userAgent', requireString));
  },
  'emulation.setViewportMetaOverride': function (params) {
    return emulate(params, 'viewportMeta',
                   field('viewportMeta', readOnly(true)));
  }
};
