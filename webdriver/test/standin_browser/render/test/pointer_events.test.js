'use strict';
// The PointerEvent, DragEvent and DataTransfer the stand-in gives pages:
// the standard's defaults, and tilt and angles made to agree.

const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { installPointerEvents } = require('../pointer_events');

test('pointer events: defaults, and the angles of a tilt and the tilt of angles', () => {
  const { window } = new JSDOM('<p>x</p>');
  installPointerEvents(window);
  const plain = new window.PointerEvent('pointerdown', { bubbles: true });
  assert.ok(plain instanceof window.MouseEvent);
  assert.deepEqual([plain.pointerId, plain.width, plain.height, plain.pressure, plain.tiltX, plain.altitudeAngle,
    plain.azimuthAngle, plain.pointerType, plain.isPrimary], [0, 1, 1, 0, 0, Math.PI / 2, 0, '', false]);
  const round = (n) => Math.round(n * 100) / 100;
  const cases = [
    [{ tiltX: 45 }, { tiltX: 45, tiltY: 0, altitudeAngle: 0.79, azimuthAngle: 0 }],
    [{ tiltY: -30 }, { tiltX: 0, tiltY: -30, altitudeAngle: 1.05, azimuthAngle: 4.71 }],
    [{ tiltX: 90 }, { tiltX: 90, tiltY: 0, altitudeAngle: 0, azimuthAngle: 0 }],
    [{ altitudeAngle: Math.PI / 4, azimuthAngle: Math.PI }, { tiltX: -45, tiltY: 0, altitudeAngle: 0.79, azimuthAngle: 3.14 }],
    [{ altitudeAngle: 0, azimuthAngle: Math.PI / 4 }, { tiltX: 90, tiltY: 90, altitudeAngle: 0, azimuthAngle: 0.79 }],
  ];
  for (const [init, expected] of cases) {
    const e = new window.PointerEvent('pointermove', init);
    assert.deepEqual({ tiltX: e.tiltX, tiltY: e.tiltY, altitudeAngle: round(e.altitudeAngle),
      azimuthAngle: round(e.azimuthAngle) }, expected, JSON.stringify(init));
  }
  const data = new window.DataTransfer();
  data.setData('Text/Plain', 'moved');
  assert.deepEqual([data.getData('text/plain'), [...data.types]], ['moved', ['text/plain']]);
  const drag = new window.DragEvent('drop', { dataTransfer: data });
  assert.equal(drag.dataTransfer, data);
});
