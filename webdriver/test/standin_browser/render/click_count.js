'use strict';
// The click count of a press. A press that names its count (the protocol's
// clickCount) has that count, as the platform's would; one that does not is
// counted as a desktop counts clicks: the same button pressed again within
// the double-click interval and a few pixels of the last press continues
// the run (2 is a double click, 3 a triple click), else starts one.
// The time is the event's own timestamp (seconds) when it has one, else the
// clock of the window (tests set theirs with setInputClock).

const DOUBLE_CLICK_INTERVAL_MS = 500;
const DOUBLE_CLICK_DISTANCE = 4;

const clocks = new WeakMap();

// `now`: () => milliseconds, for the tab whose top-level window this is.
function setInputClock(window, now) {
  clocks.set(window, now);
}

function timeOf(window, p) {
  if (typeof p.timestamp === 'number' && Number.isFinite(p.timestamp)) return p.timestamp * 1000;
  const clock = clocks.get(window);
  return clock ? clock() : Date.now();
}

// `s.lastPress`: { time, x, y, button, count } of the previous press.
function countPress(s, window, p) {
  const x = Number(p.x) || 0, y = Number(p.y) || 0;
  const button = p.button || 'left';
  const time = timeOf(window, p);
  let count;
  if (Number.isInteger(p.clickCount)) {
    count = p.clickCount;
  } else {
    const last = s.lastPress;
    const continues = last && last.button === button && time - last.time <= DOUBLE_CLICK_INTERVAL_MS &&
        time >= last.time && Math.abs(x - last.x) <= DOUBLE_CLICK_DISTANCE &&
        Math.abs(y - last.y) <= DOUBLE_CLICK_DISTANCE;
    count = continues ? last.count + 1 : 1;
  }
  s.lastPress = { time, x, y, button, count };
  return count;
}

// A release without a count has the count of its button's press.
function countRelease(s, p) {
  if (Number.isInteger(p.clickCount)) return p.clickCount;
  const last = s.lastPress;
  return last && last.button === (p.button || 'left') ? last.count : 1;
}

module.exports = { setInputClock, countPress, countRelease, DOUBLE_CLICK_INTERVAL_MS, DOUBLE_CLICK_DISTANCE };
