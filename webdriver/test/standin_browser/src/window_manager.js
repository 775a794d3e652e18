'use strict';
// The desktop the browser's windows live on: one screen with a task bar
// along its bottom edge, and a window manager that places new windows,
// maximizes them into the screen's work area, makes them fullscreen over
// the whole screen, minimizes (hides) them and restores them to the bounds
// they had when they were last normal.

const { serverError } = require('./protocol_error');

const TASKBAR_HEIGHT = 40;
// New windows are placed down and to the right of the previous one, as a
// desktop's window manager cascades them, wrapping before they leave the
// work area.
const CASCADE_STEP = 24;
const CASCADE_WRAP = 10;
const STATES = ['normal', 'minimized', 'maximized', 'fullscreen'];
// Browsers keep a popup window at least this large.
const MIN_POPUP = 100;
// and a tabbed browser window large enough for its tab strip and toolbar.
const MIN_WINDOW = { width: 200, height: 120 };

function clamp(value, low, high) {
  return Math.max(low, Math.min(high, value));
}
const RECT_KEYS = ['left', 'top', 'width', 'height'];

function parseScreenSize(text) {
  const m = /^(\d+)[,x](\d+)$/.exec(text || '');
  if (!m || Number(m[1]) < 1 || Number(m[2]) <= TASKBAR_HEIGHT) return { width: 1920, height: 1080 };
  return { width: Number(m[1]), height: Number(m[2]) };
}

class WindowManager {
  // `screenSize` {width, height}; `windowSize` the size of a new window.
  constructor(screenSize, windowSize) {
    this.screen = { width: screenSize.width, height: screenSize.height, availLeft: 0, availTop: 0,
      availWidth: screenSize.width, availHeight: screenSize.height - TASKBAR_HEIGHT };
    this.windowSize = { ...windowSize };
    this.windows = new Map();  // window id -> {id, bounds, state, restore}
    this.placed = 0;
    // The window that takes keyboard input, while it is not minimized.
    this.focused = null;
  }

  // A new window; a popup (`popup` {left?, top?, width?, height?} from a
  // page's window.open) takes the size and place it asks for, kept at
  // least MIN_POPUP large and within the work area.
  open(id, popup = null, { background = false } = {}) {
    const ask = popup || {};
    // Only a window placed by the window manager takes the next cascade step.
    const step = ask.left === undefined || ask.top === undefined ? (this.placed++ % CASCADE_WRAP) * CASCADE_STEP : 0;
    const area = this.workArea();
    const width = ask.width !== undefined ? clamp(ask.width, MIN_POPUP, area.width) : this.windowSize.width;
    const height = ask.height !== undefined ? clamp(ask.height, MIN_POPUP, area.height) : this.windowSize.height;
    const left = clamp(ask.left !== undefined ? ask.left : step, 0, Math.max(0, area.width - width));
    const top = clamp(ask.top !== undefined ? ask.top : step, 0, Math.max(0, area.height - height));
    const win = { id, bounds: { left, top, width, height }, state: 'normal', restore: null, popup: !!popup };
    this.windows.set(id, win);
    if (!background || this.focused === null) this.focused = id;
    return win;
  }

  focus(id) {
    this.get(id);
    this.focused = id;
  }

  // Whether window `id` takes keyboard input: a minimized window does not.
  isActive(id) {
    const win = this.windows.get(id);
    return !!win && this.focused === id && win.state !== 'minimized';
  }

  get(id) {
    const win = this.windows.get(id);
    if (!win) throw serverError('Browser window not found');
    return win;
  }

  close(id) {
    this.windows.delete(id);
    if (this.focused === id) this.focused = this.windows.size ? [...this.windows.keys()].pop() : null;
  }

  // Applies the bounds of Browser.setWindowBounds to window `id`; returns
  // {before: {bounds, state}, win} so that the caller can tell the pages
  // what changed.
  setBounds(id, bounds) {
    const win = this.get(id);
    const before = { bounds: { ...win.bounds }, state: win.state };
    const state = bounds.windowState;
    const hasRect = RECT_KEYS.some((key) => bounds[key] !== undefined);
    if (state !== undefined && !STATES.includes(state)) throw serverError('Invalid window state');
    if (state && state !== 'normal' && hasRect) {
      throw serverError('The \'minimized\', \'maximized\' and \'fullscreen\' states cannot be combined with \'left\', \'top\', \'width\' or \'height\'');
    }
    if (hasRect && win.state !== 'normal' && state !== 'normal') {
      throw serverError('To resize minimized/maximized/fullscreen window, restore it to normal state first.');
    }
    for (const key of RECT_KEYS) {
      if (bounds[key] !== undefined && !Number.isInteger(bounds[key])) throw serverError(`Invalid ${key}`);
    }
    // A window shown again from the task bar comes to the front.
    if (state && state !== 'minimized' && win.state === 'minimized') this.focused = id;
    if (state === 'normal' || (state === undefined && hasRect)) this.restoreNormal(win);
    if (state === 'maximized') this.enter(win, 'maximized', this.workArea());
    if (state === 'fullscreen') this.enter(win, 'fullscreen', this.wholeScreen());
    if (state === 'minimized') this.enter(win, 'minimized', win.bounds);
    if (hasRect) {
      for (const key of RECT_KEYS) if (bounds[key] !== undefined) win.bounds[key] = bounds[key];
      const least = win.popup ? { width: MIN_POPUP, height: MIN_POPUP } : MIN_WINDOW;
      win.bounds.width = Math.max(least.width, win.bounds.width);
      win.bounds.height = Math.max(least.height, win.bounds.height);
    }
    return { before, win };
  }

  // A window leaving the normal state keeps its normal bounds to come back
  // to; a change between two other states keeps those it had.
  enter(win, state, bounds) {
    if (win.state === 'normal') win.restore = { ...win.bounds };
    win.state = state;
    win.bounds = { ...bounds };
  }

  restoreNormal(win) {
    if (win.state !== 'normal' && win.restore) win.bounds = { ...win.restore };
    win.restore = null;
    win.state = 'normal';
  }

  workArea() {
    const s = this.screen;
    return { left: s.availLeft, top: s.availTop, width: s.availWidth, height: s.availHeight };
  }

  wholeScreen() {
    return { left: 0, top: 0, width: this.screen.width, height: this.screen.height };
  }
}

module.exports = { WindowManager, parseScreenSize, TASKBAR_HEIGHT, MIN_POPUP, MIN_WINDOW };
