'use strict';
// Transient user activation: what lets a page call APIs that need a user's
// gesture (requestFullscreen). A press, release or key of the input domain,
// and a script the protocol runs with `userGesture`, activate the page for
// a short while, as a user's click does in a browser. The clock is
// injectable so that tests need not wait.

const ACTIVATION_MS = 5000;
let now = () => Date.now();

// For tests: `clock()` answers the current time in milliseconds.
function setClock(clock) {
  now = clock;
}

// Activation is the tab's page's, also for a frame target's scripts.
const pageOf = (target) => target.page || target;

function activate(target) {
  const page = pageOf(target);
  page.activationUntil = now() + ACTIVATION_MS;
  page.activations = (page.activations || 0) + 1;
}

// How often the page was activated: a document that saw the count grow
// since it came has been active.
function activationCount(target) {
  return pageOf(target).activations || 0;
}

function isActive(target) {
  return (pageOf(target).activationUntil || 0) > now();
}

// The page's activation count when each window's document came: a document
// holds only the gestures made since, never those of the page's earlier
// documents.
const activationsBefore = new WeakMap();

function documentCame(target, win) {
  activationsBefore.set(win, activationCount(target));
}

// Whether `win`'s document has transient activation.
function isActiveIn(target, win) {
  return isActive(target) && activationCount(target) > (activationsBefore.get(win) ?? Infinity);
}

// An API that takes the activation it needs (showPicker) ends it.
function consume(target) {
  pageOf(target).activationUntil = 0;
}

// The input events that activate a page, as browsers count them.
const ACTIVATING = new Set(['mousePressed', 'mouseReleased', 'keyDown', 'rawKeyDown', 'char', 'touchEnd']);

function activatesPage(inputType) {
  return ACTIVATING.has(inputType);
}

module.exports = { activate, isActive, isActiveIn, documentCame, consume, activationCount, activatesPage, setClock,
  ACTIVATION_MS };
