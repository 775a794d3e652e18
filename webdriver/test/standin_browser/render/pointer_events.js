'use strict';
// The event interfaces of pointer input that jsdom leaves out: PointerEvent
// (with the properties of pens and touch contacts), Touch, DragEvent and a
// DataTransfer for drag and drop, and pointer capture on elements.
// Installed on each window, so that pages can test `instanceof PointerEvent`
// and build events of their own.

const { installPointerCapture } = require('./pointer_capture');

const HALF_PI = Math.PI / 2;
const DEG = Math.PI / 180;

// Tilt (degrees) to altitude and azimuth (radians), as the Pointer Events
// standard converts them when an event gives only one of the two.
function anglesFromTilt(tiltX, tiltY) {
  if (tiltX === 0 && tiltY === 0) return { altitudeAngle: HALF_PI, azimuthAngle: 0 };
  const tx = Math.tan(tiltX * DEG);
  const ty = Math.tan(tiltY * DEG);
  let azimuth = Math.atan2(ty, tx);
  if (azimuth < 0) azimuth += 2 * Math.PI;
  if (Math.abs(tiltX) === 90 || Math.abs(tiltY) === 90) return { altitudeAngle: 0, azimuthAngle: azimuth };
  return { altitudeAngle: Math.atan(1 / Math.sqrt(tx * tx + ty * ty)), azimuthAngle: azimuth };
}

// A pen lying flat (altitude 0) tilts a full 90 degrees towards the
// quadrant of its azimuth, as the standard's conversion has it.
function tiltFromAngles(altitude, azimuth) {
  if (altitude === 0) {
    const q = HALF_PI;
    if (azimuth === 0 || azimuth === 2 * Math.PI) return { tiltX: 90, tiltY: 0 };
    if (azimuth === q) return { tiltX: 0, tiltY: 90 };
    if (azimuth === Math.PI) return { tiltX: -90, tiltY: 0 };
    if (azimuth === 3 * q) return { tiltX: 0, tiltY: -90 };
    return { tiltX: azimuth < q || azimuth > 3 * q ? 90 : -90, tiltY: azimuth < Math.PI ? 90 : -90 };
  }
  const t = 1 / Math.tan(altitude);
  return { tiltX: Math.round(Math.atan(Math.cos(azimuth) * t) / DEG),
           tiltY: Math.round(Math.atan(Math.sin(azimuth) * t) / DEG) };
}

// The pointer fields of an event init, with the standard's defaults and
// the tilt and angle pairs made to agree.
function pointerFields(init) {
  const f = {
    pointerId: init.pointerId ?? 0, width: init.width ?? 1, height: init.height ?? 1,
    pressure: init.pressure ?? 0, tangentialPressure: init.tangentialPressure ?? 0,
    twist: init.twist ?? 0, pointerType: init.pointerType ?? '', isPrimary: !!init.isPrimary,
  };
  const hasTilt = init.tiltX !== undefined || init.tiltY !== undefined;
  const hasAngles = init.altitudeAngle !== undefined || init.azimuthAngle !== undefined;
  if (hasAngles && !hasTilt) {
    const altitude = init.altitudeAngle ?? HALF_PI;
    const azimuth = init.azimuthAngle ?? 0;
    Object.assign(f, { altitudeAngle: altitude, azimuthAngle: azimuth }, tiltFromAngles(altitude, azimuth));
  } else {
    const tiltX = init.tiltX ?? 0;
    const tiltY = init.tiltY ?? 0;
    Object.assign(f, { tiltX, tiltY }, hasAngles
      ? { altitudeAngle: init.altitudeAngle ?? HALF_PI, azimuthAngle: init.azimuthAngle ?? 0 }
      : anglesFromTilt(tiltX, tiltY));
  }
  return f;
}

function defineValues(target, values) {
  for (const [name, value] of Object.entries(values)) {
    Object.defineProperty(target, name, { value, enumerable: true, configurable: true });
  }
}

function makeDataTransfer() {
  const data = new Map();
  return class DataTransfer {
    constructor() {
      data.set(this, new Map());
      this.dropEffect = 'none';
      this.effectAllowed = 'uninitialized';
      defineValues(this, { files: Object.freeze([]) });
    }
    get types() { return Object.freeze([...data.get(this).keys()]); }
    setData(format, value) { data.get(this).set(String(format).toLowerCase(), String(value)); }
    getData(format) { return data.get(this).get(String(format).toLowerCase()) ?? ''; }
    clearData(format) {
      if (format === undefined) data.get(this).clear();
      else data.get(this).delete(String(format).toLowerCase());
    }
    setDragImage() {}
  };
}

// A contact point of a touch event; a finger touches directly.
function makeTouch() {
  return class Touch {
    constructor(init = {}) {
      if (!init.target) throw new TypeError("Failed to construct 'Touch': member target is required.");
      const altitudeAngle = init.altitudeAngle ?? HALF_PI;
      defineValues(this, {
        identifier: Number(init.identifier) || 0, target: init.target,
        clientX: init.clientX ?? 0, clientY: init.clientY ?? 0, screenX: init.screenX ?? 0,
        screenY: init.screenY ?? 0, pageX: init.pageX ?? 0, pageY: init.pageY ?? 0,
        radiusX: init.radiusX ?? 0, radiusY: init.radiusY ?? 0, rotationAngle: init.rotationAngle ?? 0,
        force: init.force ?? 0, altitudeAngle, azimuthAngle: init.azimuthAngle ?? 0,
        touchType: init.touchType ?? 'direct',
      });
    }
  };
}

function installPointerEvents(window) {
  installPointerCapture(window);
  if (window.PointerEvent && window.DragEvent) return;
  const MouseEvent = window.MouseEvent;
  class PointerEvent extends MouseEvent {
    constructor(type, init = {}) {
      super(type, init);
      defineValues(this, pointerFields(init));
    }
    getCoalescedEvents() { return []; }
    getPredictedEvents() { return []; }
  }
  class DragEvent extends MouseEvent {
    constructor(type, init = {}) {
      super(type, init);
      defineValues(this, { dataTransfer: init.dataTransfer ?? null });
    }
  }
  for (const [name, value] of [['PointerEvent', PointerEvent], ['DragEvent', DragEvent],
    ['DataTransfer', makeDataTransfer()], ['Touch', makeTouch()]]) {
    Object.defineProperty(window, name, { value, writable: true, configurable: true });
  }
}

module.exports = { installPointerEvents, pointerFields, anglesFromTilt, tiltFromAngles };
