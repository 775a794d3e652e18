'use strict';
// The one place where the browser reaches the rendering modules under
// ../render/ (layout, hit testing, input dispatch, PNG and PDF encoding).

const layout = require('../render/layout');
const input = require('../render/input');
const png = require('../render/png');
const pdf = require('../render/pdf');
const { encodeJpeg } = require('../render/jpeg');
const { installPointerEvents } = require('../render/pointer_events');
const { installCanvas } = require('../render/canvas2d');
const { installSelectionChange } = require('../render/selection_change');
const { serverError } = require('./protocol_error');

// Installs geometry and the navigation hooks on a fresh window (before its
// scripts run). `hooks.submitForm(submission)` receives uncancelled form
// submissions ({method, url, contentType, body, target, ...}) and
// `hooks.followLink(anchor)` activated links that leave the document.
function installWindow(window, viewport, hooks) {
  if (window.frameElement) layout.installLayout(window, {});
  else layout.installLayout(window, { width: viewport.width, height: viewport.height });
  installPointerEvents(window);
  installSelectionChange(window);
  installCanvas(window);
  input.installNavigationHooks(window, {
    submitForm: (form, submitter) => {
      const target = (submitter && submitter.getAttribute('formtarget')) || form.getAttribute('target') || '';
      hooks.submitForm({ ...input.formSubmission(form, submitter), target });
    },
    followLink: (anchor) => hooks.followLink(anchor),
  });
}

// The window's size changed: its layout and what the page reads of it
// (outerWidth, outerHeight, devicePixelRatio) follow.
function setViewport(window, viewport) {
  if (layout.layoutOf(window)) layout.setViewport(window, viewport);
}

// {x, y, width, height} of an element's border box in viewport coordinates.
function boxOf(window, element) {
  const model = layout.getBoxModel(element);
  if (!model) return { x: 0, y: 0, width: 0, height: 0 };
  return { x: model.border[0], y: model.border[1], width: model.width, height: model.height };
}

function boxModel(element) {
  return layout.getBoxModel(element);
}

function hitTest(window, x, y) {
  const l = layout.layoutOf(window);
  const hit = l ? l.elementsFromPoint(x, y)[0] : null;
  return hit || window.document.documentElement;
}

// A screenshot of a region of the viewport (png.renderViewport's region) as
// PNG, or as JPEG of the quality asked (0 to 100, 80 by default). WebP is
// answered with PNG: the stand-in has no encoder for it.
function screenshot(window, region, { format = 'png', quality } = {}) {
  if (format !== 'jpeg') return png.screenshotPng(window, region);
  const { width, height, rgba } = png.renderViewport(window, region);
  return encodeJpeg(width, height, rgba, Number.isFinite(quality) ? Math.max(1, quality) : 80);
}

function printPdf(window, options) {
  try {
    return pdf.printToPdf(window, options);
  } catch (e) {
    if (e && e.code === 'PAGE_RANGE') throw serverError('invalid print parameters: invalid page range');
    throw e;
  }
}

module.exports = {
  installWindow,
  setViewport,
  boxOf,
  boxModel,
  hitTest,
  dispatchMouse: (window, params) => input.dispatchMouseEvent(window, params),
  dispatchKey: (window, params) => input.dispatchKeyEvent(window, params),
  insertText: (window, text) => input.insertText(window, { text }),
  deleteText: (window, forward) => input.deleteText(window, forward),
  editingCommand: (window, command) => input.runEditingCommand(window, command),
  dispatchTouch: (window, params) => input.dispatchTouchEvent(window, params),
  screenshotPng: (window, region) => png.screenshotPng(window, region),
  screenshot,
  printPdf,
};
