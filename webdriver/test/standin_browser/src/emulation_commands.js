'use strict';
// The Emulation commands of a page (and the Network one that takes it
// offline): each kept on the page and shown to its documents, the present
// ones and those it loads later, as a desktop browser shows them: the
// geolocation API, navigator's languages and user agent, Intl's defaults,
// the timezone of Date, matchMedia, the screen, touch support and onLine.

const { serverError, invalidParams, required } = require('./protocol_error');
const { windowOfPage } = require('./window_view');
const { defineInterface, eventHandlerAttribute, prototypeGetter, addPlatformName } = require('./web_interfaces');
const { setMediaMatcher, restyle } = require('./media_rules');

// The media features a page can have emulated, with what a desktop
// browser answers when they are not: an 8-bit colour screen in a browser
// window, without a colour map, a grid or a fold, that scrolls its pages.
const MEDIA_DEFAULTS = {
  'any-hover': 'hover', 'any-pointer': 'fine', color: '8', 'color-gamut': 'srgb', 'color-index': '0',
  'display-mode': 'browser', 'dynamic-range': 'standard', 'environment-blending': 'opaque', 'forced-colors': 'none',
  grid: '0', 'horizontal-viewport-segments': '1', hover: 'hover', 'inverted-colors': 'none', monochrome: '0',
  'nav-controls': 'back', 'overflow-block': 'scroll', 'overflow-inline': 'scroll', pointer: 'fine',
  'prefers-color-scheme': 'light', 'prefers-contrast': 'no-preference', 'prefers-reduced-data': 'no-preference',
  'prefers-reduced-motion': 'no-preference', 'prefers-reduced-transparency': 'no-preference', scan: 'progressive',
  scripting: 'enabled', update: 'fast', 'vertical-viewport-segments': '1', 'video-color-gamut': 'srgb',
  'video-dynamic-range': 'standard',
};
// Features whose values are numbers, compared as numbers; those of them
// that are ranges also take "min-" and "max-".
const NUMERIC_FEATURES = new Set(['color', 'color-index', 'grid', 'horizontal-viewport-segments', 'monochrome',
  'vertical-viewport-segments']);
const RANGE_FEATURES = new Set([...NUMERIC_FEATURES].filter((name) => name !== 'grid'));
// A boolean media query "(name)" is false for these values.
const FALSE_IN_BOOLEAN_CONTEXT = new Set(['none', 'no-preference', '0']);

// What a feature is for the page now: the emulated value, else what the
// page itself is (scripting follows whether its scripts run).
function mediaFeatureValue(page, name) {
  const e = page.emulation;
  if (e.media[name] !== undefined) return e.media[name];
  if (name === 'scripting' && e.scriptingDisabled) return 'none';
  return MEDIA_DEFAULTS[name];
}

// One "(feature)" or "(feature: value)" term of a media query.
function matchesFeature(page, win, name, value) {
  const size = /^(min-|max-)?(width|height)$/.exec(name);
  if (size) {
    const actual = size[2] === 'width' ? win.innerWidth : win.innerHeight;
    const wanted = parseFloat(value);
    if (size[1] === 'min-') return actual >= wanted;
    if (size[1] === 'max-') return actual <= wanted;
    return value === undefined ? actual > 0 : actual === wanted;
  }
  const range = /^(min-|max-)(.*)$/.exec(name);
  if (range && RANGE_FEATURES.has(range[2])) {
    if (value === undefined) return false;
    const actual = Number(mediaFeatureValue(page, range[2]));
    return range[1] === 'min-' ? actual >= Number(value) : actual <= Number(value);
  }
  if (!(name in MEDIA_DEFAULTS)) return false;
  const actual = mediaFeatureValue(page, name);
  if (value === undefined) return !FALSE_IN_BOOLEAN_CONTEXT.has(actual);
  if (NUMERIC_FEATURES.has(name)) return Number(actual) === Number(value);
  return actual === value.trim();
}

const OFFSET = /^([+-])([01][0-9]|2[0-3]):?([0-5][0-9])?$/;

function validTimezone(id) {
  if (OFFSET.test(id)) return true;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: id });
    return true;
  } catch (e) {
    return false;
  }
}

// The minutes a timezone is ahead of UTC at the instant `t`.
function offsetMinutes(timezone, t) {
  const fixed = OFFSET.exec(timezone);
  if (fixed) return (fixed[1] === '-' ? -1 : 1) * (Number(fixed[2]) * 60 + Number(fixed[3] || 0));
  if (Number.isNaN(t)) return 0;
  const parts = {};
  const format = new Intl.DateTimeFormat('en-US', { timeZone: timezone, hourCycle: 'h23', year: 'numeric',
    month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
  for (const { type, value } of format.formatToParts(new Date(t))) parts[type] = Number(value);
  const wall = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, parts.second);
  return Math.round((wall - Math.floor(t / 1000) * 1000) / 60000);
}

// The name Intl knows a timezone by: offsets of whole hours have one.
function intlTimezone(timezone) {
  const fixed = OFFSET.exec(timezone);
  if (!fixed) return timezone;
  if (fixed[3] && fixed[3] !== '00') return undefined;
  const hours = Number(fixed[2]);
  return hours === 0 ? 'UTC' : `Etc/GMT${fixed[1] === '+' ? '-' : '+'}${hours}`;
}

// Intl's constructors of a window take the page's locale, and its
// timezone, when a script names none.
function installIntl(page, win) {
  const intl = win.Intl;
  for (const name of ['DateTimeFormat', 'NumberFormat', 'Collator', 'PluralRules', 'RelativeTimeFormat',
    'ListFormat', 'Segmenter', 'DisplayNames']) {
    const Original = intl[name];
    if (typeof Original !== 'function') continue;
    const withDefaults = (args) => {
      const [locales, options, ...rest] = args;
      const e = page.emulation;
      let opts = options;
      if (name === 'DateTimeFormat' && e.timezone && intlTimezone(e.timezone) &&
          (options === undefined || options === null || options.timeZone === undefined)) {
        opts = { ...(options || {}), timeZone: intlTimezone(e.timezone) };
      }
      return [locales === undefined && e.locale ? e.locale : locales, opts, ...rest];
    };
    const Wrapped = new Proxy(Original, {
      construct: (target, args, newTarget) => Reflect.construct(target, withDefaults(args),
        newTarget === Wrapped ? target : newTarget),
      apply: (target, self, args) => Reflect.apply(target, self, withDefaults(args)),
    });
    Object.defineProperty(intl, name, { value: Wrapped, writable: true, configurable: true });
  }
  const DateProto = win.Date.prototype;
  for (const name of ['toLocaleString', 'toLocaleDateString', 'toLocaleTimeString']) {
    const original = DateProto[name];
    Object.defineProperty(DateProto, name, { configurable: true, writable: true, value: function (locales, options) {
      const e = page.emulation;
      const zone = e.timezone && intlTimezone(e.timezone);
      const opts = zone && (!options || options.timeZone === undefined) ? { ...(options || {}), timeZone: zone } : options;
      return original.call(this, locales === undefined && e.locale ? e.locale : locales, opts);
    } });
  }
  const numberToLocale = win.Number.prototype.toLocaleString;
  Object.defineProperty(win.Number.prototype, 'toLocaleString', { configurable: true, writable: true,
    value: function (locales, options) {
      return numberToLocale.call(this, locales === undefined && page.emulation.locale ? page.emulation.locale : locales,
        options);
    } });
}

// Date's local-time readings follow the page's timezone: the offset, the
// fields and the text forms.
function installTimezone(page, win) {
  const proto = win.Date.prototype;
  const originals = {};
  const fields = ['FullYear', 'Month', 'Date', 'Day', 'Hours', 'Minutes', 'Seconds', 'Milliseconds'];
  for (const name of ['getTimezoneOffset', 'toString', 'toDateString', 'toTimeString',
    ...fields.map((f) => `get${f}`)]) originals[name] = proto[name];
  const zone = () => page.emulation.timezone;
  // The instant whose UTC fields are the local fields of `date`.
  const shifted = (date) => new Date(date.getTime() + offsetMinutes(zone(), date.getTime()) * 60000);
  const define = (name, fn) => Object.defineProperty(proto, name, { configurable: true, writable: true,
    value: function (...args) { return zone() ? fn(this) : originals[name].apply(this, args); } });
  define('getTimezoneOffset', (d) => -offsetMinutes(zone(), d.getTime()));
  for (const f of fields) define(`get${f}`, (d) => (Number.isNaN(d.getTime()) ? NaN : shifted(d)[`getUTC${f}`]()));
  const offsetText = (d) => {
    const minutes = offsetMinutes(zone(), d.getTime());
    const abs = Math.abs(minutes);
    return `GMT${minutes < 0 ? '-' : '+'}${String(Math.floor(abs / 60)).padStart(2, '0')}${String(abs % 60).padStart(2, '0')}`;
  };
  const dateText = (d) => shifted(d).toUTCString().replace(/^(\w+), (\d+) (\w+) (\d+).*$/, '$1 $3 $2 $4');
  const timeText = (d) => `${shifted(d).toISOString().slice(11, 19)} ${offsetText(d)}`;
  const invalid = (d, fn) => (Number.isNaN(d.getTime()) ? 'Invalid Date' : fn(d));
  define('toDateString', (d) => invalid(d, dateText));
  define('toTimeString', (d) => invalid(d, timeText));
  define('toString', (d) => invalid(d, (x) => `${dateText(x)} ${timeText(x)}`));
  installLocalDates(page, win);
}

// new Date(year, month, ...) names a local time of the page's timezone:
// the instant whose local fields those are (the offset of the guess first,
// then of the instant it gives, for the days the offset changes).
function installLocalDates(page, win) {
  const OriginalDate = win.Date;
  const Wrapped = new Proxy(OriginalDate, {
    construct: (target, args, newTarget) => {
      const zone = page.emulation.timezone;
      const made = Reflect.construct(target, args, newTarget === Wrapped ? target : newTarget);
      if (!zone || args.length < 2 || Number.isNaN(made.getTime())) return made;
      const wall = OriginalDate.UTC(...args.map(Number));
      const guess = wall - offsetMinutes(zone, wall) * 60000;
      made.setTime(wall - offsetMinutes(zone, guess) * 60000);
      return made;
    },
    apply: (target, self, args) => (page.emulation.timezone ? new target().toString() : Reflect.apply(target, self, args)),
  });
  Object.defineProperty(win, 'Date', { value: Wrapped, writable: true, configurable: true });
}

// The geolocation interfaces of a window, as a browser has them: a
// position and its coordinates read through prototype accessors and give
// their JSON form through toJSON, so a script can return one.
const COORDINATE_NAMES = ['accuracy', 'latitude', 'longitude', 'altitude', 'altitudeAccuracy', 'heading', 'speed'];
function geolocationInterfaces(win) {
  const plain = (entries) => Object.assign(win.Object.create(win.Object.prototype), Object.fromEntries(entries));
  const coordinates = defineInterface(win, 'GeolocationCoordinates', {
    attributes: Object.fromEntries(COORDINATE_NAMES.map((n) => [n, (st) => st[n]])),
    methods: { toJSON: (st) => plain(COORDINATE_NAMES.map((n) => [n, st[n]])) },
  });
  const position = defineInterface(win, 'GeolocationPosition', {
    attributes: { coords: (st) => st.coords, timestamp: (st) => st.timestamp },
    methods: { toJSON: (st) => plain([['coords', st.coords.toJSON()], ['timestamp', st.timestamp]]) },
  });
  const error = defineInterface(win, 'GeolocationPositionError', {
    attributes: { code: (st) => st.code, message: (st) => st.message },
    constants: { PERMISSION_DENIED: 1, POSITION_UNAVAILABLE: 2, TIMEOUT: 3 },
  });
  const geolocation = defineInterface(win, 'Geolocation', {
    methods: {
      getCurrentPosition: (st, success, failure) => { st.answer(success, failure); },
      watchPosition: (st, success, failure) => { st.answer(success, failure); return ++st.watches; },
      clearWatch: () => {},
    },
  });
  return { coordinates, position, error, geolocation };
}

// navigator.geolocation answers the emulated position, or that there is
// none: the page has no position source of its own.
function installGeolocation(page, win) {
  const made = geolocationInterfaces(win);
  const position = () => {
    const g = page.geolocation;
    if (!g || g.latitude === undefined) return null;
    const coords = made.coordinates.create({ latitude: g.latitude, longitude: g.longitude,
      accuracy: g.accuracy === undefined ? 1 : g.accuracy, altitude: g.altitude ?? null,
      altitudeAccuracy: g.altitudeAccuracy ?? null, heading: g.heading ?? null, speed: g.speed ?? null });
    return made.position.create({ coords, timestamp: Date.now() });
  };
  const answer = (success, failure) => setTimeout(() => {
    const p = position();
    if (p) success(p);
    else if (typeof failure === 'function') failure(made.error.create({ code: 2, message: 'Position unavailable' }));
  }, 0);
  const geolocation = made.geolocation.create({ answer, watches: 0 });
  prototypeGetter(win.navigator, 'geolocation', () => geolocation);
}

// One media query of a list: "not"? then type and "(feature: value)" terms.
function matchesQuery(page, win, query) {
  let text = query.trim().toLowerCase();
  const negated = /^not\s/.test(text);
  if (negated) text = text.slice(4);
  const terms = text.split(/\s+and\s+/).map((t) => t.trim()).filter(Boolean);
  const result = terms.every((term) => {
    const type = term.replace(/^only\s+/, '');
    if (type === 'all') return true;
    if (type === 'screen' || type === 'print') return type === (page.emulation.mediaType || 'screen');
    const m = /^\(\s*([a-z-]+)\s*(?::\s*([^)]+?))?\s*\)$/.exec(term);
    return !!m && matchesFeature(page, win, m[1], m[2]);
  });
  return negated ? !result : result;
}

// matchMedia, whose lists hear of changes the emulation makes. The lists
// and their change events are MediaQueryList and MediaQueryListEvent
// objects, members on the prototypes as a browser has them.
function installMatchMedia(page, win) {
  const listEvent = defineInterface(win, 'MediaQueryListEvent', {
    parent: win.Event,
    attributes: { media: (st) => st.media, matches: (st) => st.matches },
    construct: ([type, init]) => ({ parentArgs: [type, init],
      state: { media: init && init.media !== undefined ? String(init.media) : '', matches: !!(init && init.matches) } }),
  });
  const mediaList = defineInterface(win, 'MediaQueryList', {
    parent: win.EventTarget,
    attributes: {
      media: (st) => st.media,
      matches: (st) => st.matches(),
      onchange: eventHandlerAttribute('change'),
    },
    methods: {
      addListener(st, fn) { if (fn) this.addEventListener('change', fn); },
      removeListener(st, fn) { if (fn) this.removeEventListener('change', fn); },
    },
  });
  const matches = (text) => text.split(',').some((q) => matchesQuery(page, win, q));
  setMediaMatcher(win, matches);
  addPlatformName('matchMedia');
  win.matchMedia = function matchMedia(media) {
    const text = String(media);
    const state = { media: text, matches: () => matches(text) };
    const list = mediaList.create(state);
    let last = state.matches();
    state.check = () => {
      const now = state.matches();
      if (now === last) return;
      last = now;
      list.dispatchEvent(listEvent.create({ media: text, matches: now }, ['change']));
    };
    page.emulation.mediaLists.push(new WeakRef(list));
    mediaStates.set(list, state);
    return list;
  };
}
// Each list's state, for the emulation to tell it of a change.
const mediaStates = new WeakMap();

function emulationOf(page) {
  if (!page.emulation) {
    page.emulation = { locale: null, timezone: null, media: {}, mediaType: null, mediaLists: [], touch: null, offline: false,
      userAgent: null, scriptingDisabled: false, scrollbarsHidden: false };
  }
  return page.emulation;
}

// Touch support as the page sees it: the touch points and the legacy
// ontouchstart handler property.
function showTouch(page, win) {
  const touch = emulationOf(page).touch;
  if (touch) {
    if (!('ontouchstart' in win)) win.ontouchstart = null;
  } else if (Object.prototype.hasOwnProperty.call(win, 'ontouchstart')) {
    delete win.ontouchstart;
  }
}

// Sets up a new window of the page: what it emulates holds from its
// first script on.
function installEmulation(page, win) {
  const e = emulationOf(page);
  const nav = win.navigator;
  prototypeGetter(nav, 'language', () => e.locale || 'en-US');
  prototypeGetter(nav, 'languages', () => Object.freeze([e.locale || 'en-US']));
  prototypeGetter(nav, 'maxTouchPoints', () => (e.touch ? e.touch.maxTouchPoints : 0));
  prototypeGetter(nav, 'onLine', () => !e.offline);
  installIntl(page, win);
  installTimezone(page, win);
  installGeolocation(page, win);
  installMatchMedia(page, win);
  showTouch(page, win);
}

function windowsOf(page) {
  return [...page.frames.values()].map((f) => f.window).filter(Boolean);
}

// The page's documents re-evaluate their media queries: in their style
// and in their media query lists.
function mediaChanged(page) {
  const e = emulationOf(page);
  for (const win of windowsOf(page)) restyle(win);
  e.mediaLists = e.mediaLists.filter((ref) => {
    const list = ref.deref();
    if (list) mediaStates.get(list).check();
    return !!list;
  });
}

const handlers = {
  'Emulation.setDeviceMetricsOverride': (page, p) => {
    const width = required(p, 'width', 'number');
    const height = required(p, 'height', 'number');
    if (width < 0 || height < 0 || width > 10000000 || height > 10000000) throw invalidParams('Width and height values must be positive, not greater than 10000000');
    const orientation = p.screenOrientation;
    if (orientation !== undefined && (!['portraitPrimary', 'portraitSecondary', 'landscapePrimary',
      'landscapeSecondary'].includes(orientation.type) || typeof orientation.angle !== 'number')) {
      throw invalidParams('Invalid screen orientation');
    }
    const { bounds } = windowOfPage(page);
    page.metricsOverride = { width, height, scale: p.deviceScaleFactor || 1, mobile: !!p.mobile,
      screenWidth: p.screenWidth || 0, screenHeight: p.screenHeight || 0, screenOrientation: orientation || null };
    page.resizeViewport(width || bounds.width, height || bounds.height, p.deviceScaleFactor || 1);
    mediaChanged(page);
    return {};
  },
  'Emulation.clearDeviceMetricsOverride': (page) => {
    const { bounds } = windowOfPage(page);
    page.metricsOverride = null;
    page.resizeViewport(bounds.width, bounds.height, 1);
    mediaChanged(page);
    return {};
  },
  'Emulation.setUserAgentOverride': (page, p) => {
    emulationOf(page).userAgent = required(p, 'userAgent', 'string') || null;
    return {};
  },
  'Emulation.setTimezoneOverride': (page, p) => {
    const id = required(p, 'timezoneId', 'string');
    if (id && !validTimezone(id)) throw invalidParams('Invalid timezone ID');
    emulationOf(page).timezone = id || null;
    return {};
  },
  'Emulation.setLocaleOverride': (page, p) => {
    const locale = p.locale === undefined ? '' : required(p, 'locale', 'string');
    if (locale) {
      try {
        Intl.getCanonicalLocales(locale);
      } catch (e) {
        throw invalidParams('Invalid locale name');
      }
    }
    emulationOf(page).locale = locale || null;
    return {};
  },
  'Emulation.setEmulatedMedia': (page, p) => {
    const media = {};
    for (const feature of p.features || []) {
      if (!feature || typeof feature.name !== 'string' || typeof feature.value !== 'string') {
        throw invalidParams('Invalid parameters: features');
      }
      if (feature.name in MEDIA_DEFAULTS && feature.value) media[feature.name] = feature.value;
    }
    emulationOf(page).media = media;
    emulationOf(page).mediaType = p.media === 'print' ? 'print' : null;
    mediaChanged(page);
    return {};
  },
  // Holds at once: the present documents run none of the scripts they add
  // from now on (the protocol's still run), and frames they make inherit it.
  'Emulation.setScriptExecutionDisabled': (page, p) => {
    const disabled = required(p, 'value', 'boolean');
    emulationOf(page).scriptingDisabled = disabled;
    for (const win of windowsOf(page)) win._runScripts = disabled ? 'outside-only' : 'dangerously';
    mediaChanged(page);
    return {};
  },
  'Emulation.setScrollbarsHidden': (page, p) => {
    emulationOf(page).scrollbarsHidden = required(p, 'hidden', 'boolean');
    return {};
  },
  'Emulation.setTouchEmulationEnabled': (page, p) => {
    const enabled = required(p, 'enabled', 'boolean');
    emulationOf(page).touch = enabled ? { maxTouchPoints: p.maxTouchPoints || 1 } : null;
    page.touchEmulation = { enabled, maxTouchPoints: p.maxTouchPoints || 1 };
    for (const win of windowsOf(page)) showTouch(page, win);
    mediaChanged(page);
    return {};
  },
  'Emulation.setEmitTouchEventsForMouse': () => ({}),
  // Without coordinates the position is unavailable.
  'Emulation.setGeolocationOverride': (page, p) => {
    if ((p.latitude === undefined) !== (p.longitude === undefined)) throw invalidParams('Invalid parameters: latitude and longitude go together');
    page.geolocation = { ...p };
    return {};
  },
  'Emulation.clearGeolocationOverride': (page) => {
    page.geolocation = null;
    return {};
  },
  'Emulation.setFocusEmulationEnabled': () => ({}),
  'Emulation.setDevicePostureOverride': (page, p) => {
    const posture = required(p, 'posture', 'object');
    if (!['continuous', 'folded'].includes(posture.type)) throw invalidParams('Invalid posture type');
    page.devicePosture = posture.type;
    return {};
  },
  'Emulation.clearDevicePostureOverride': (page) => {
    page.devicePosture = null;
    return {};
  },
  'Emulation.setDisplayFeaturesOverride': (page, p) => {
    page.displayFeatures = required(p, 'features', 'object');
    return {};
  },
  'Emulation.clearDisplayFeaturesOverride': (page) => {
    page.displayFeatures = null;
    return {};
  },
  'Emulation.setSensorOverrideEnabled': (page, p) => {
    const type = required(p, 'type', 'string');
    if (!page.sensors) page.sensors = new Map();
    if (required(p, 'enabled', 'boolean')) page.sensors.set(type, { metadata: p.metadata || {}, reading: null });
    else page.sensors.delete(type);
    return {};
  },
  'Emulation.setSensorOverrideReadings': (page, p) => {
    const sensor = page.sensors && page.sensors.get(required(p, 'type', 'string'));
    if (!sensor) throw serverError('This sensor type is not being overridden with a virtual sensor');
    sensor.reading = required(p, 'reading', 'object');
    return {};
  },
  'Emulation.getOverriddenSensorInformation': (page, p) => {
    const sensor = page.sensors && page.sensors.get(required(p, 'type', 'string'));
    if (!sensor) throw serverError('This sensor type is not being overridden with a virtual sensor');
    return { requestedSamplingFrequency: 0 };
  },
  'Emulation.setPressureSourceOverrideEnabled': (page, p) => {
    const source = required(p, 'source', 'string');
    if (!page.pressure) page.pressure = new Map();
    if (required(p, 'enabled', 'boolean')) page.pressure.set(source, null);
    else page.pressure.delete(source);
    return {};
  },
  'Emulation.setPressureStateOverride': (page, p) => {
    if (!page.pressure || !page.pressure.has(required(p, 'source', 'string'))) throw serverError('This pressure source type is not being overridden with a virtual pressure source');
    page.pressure.set(p.source, p.state);
    return {};
  },
  'Emulation.setPressureDataOverride': (page, p) => {
    if (!page.pressure || !page.pressure.has(required(p, 'source', 'string'))) throw serverError('This pressure source type is not being overridden with a virtual pressure source');
    page.pressure.set(p.source, p.state);
    return {};
  },

  'Network.canEmulateNetworkConditions': () => ({ result: true }),
  // Offline, the page's own requests fail and its windows hear of it.
  'Network.emulateNetworkConditions': (page, p) => {
    const offline = required(p, 'offline', 'boolean');
    const e = emulationOf(page);
    page.networkConditions = { ...p };
    if (e.offline === offline) return {};
    e.offline = offline;
    for (const win of windowsOf(page)) win.dispatchEvent(new win.Event(offline ? 'offline' : 'online'));
    return {};
  },
};

module.exports = { handlers, installEmulation, emulationOf, mediaChanged };
