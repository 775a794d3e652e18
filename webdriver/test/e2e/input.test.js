'use strict';
// Clicks, typing, actions and scripts through a WebDriver client library.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { By, Key, Origin } = require('selenium-webdriver');
const { Command, Name } = require('selenium-webdriver/lib/command');
const { Run } = require('./harness');

// Performs W3C action sequences as given (element origins as the client's
// elements), then releases what they hold.
async function perform(driver, sequences) {
  await driver.execute(new Command(Name.ACTIONS).setParameter('actions', sequences));
  await driver.execute(new Command(Name.CLEAR_ACTIONS));
}

function pointer(id, pointerType, actions) {
  return { type: 'pointer', id, parameters: { pointerType }, actions };
}

// The page's record, with runs of one event (moves, drag and dragover)
// folded into one entry.
async function seen(driver) {
  const list = await driver.executeScript('return top.seen.splice(0)');
  return list.filter((e, i) => e !== list[i - 1]);
}

describe('input and scripts', () => {
  let run;
  let driver;
  before(async () => {
    run = await Run.start();
    driver = await run.driver();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('clicks a button and a link', async () => {
    await driver.get(run.page('form.html'));
    const counter = await driver.findElement(By.id('counter'));
    await counter.click();
    await counter.click();
    assert.equal(await counter.getText(), '2');
    await driver.get(run.page('index.html'));
    await driver.findElement(By.linkText('Go to the form')).click();
    assert.equal(await driver.getTitle(), 'Form');
    await driver.findElement(By.id('agree')).click();
    assert.equal(await driver.findElement(By.id('agree')).isSelected(), true);
  });

  it('clicks at the element\'s centre, truncated to whole pixels', async () => {
    // The stand-in writes every command it receives into the command log.
    const log = path.join(run.root, 'click-commands.log');
    const logged = await run.driver({
      'talv:vellumOptions': run.vellumOptions([`--standin-command-log=${log}`]) });
    await logged.get(run.page('click-point.html'));
    const button = await logged.findElement(By.id('between'));
    const rect = await button.getRect();
    const x = Math.trunc(rect.x + rect.width / 2);
    const y = Math.trunc(rect.y + rect.height / 2);
    assert.notEqual(x, rect.x + rect.width / 2, 'the centre lies between pixels');
    assert.notEqual(y, rect.y + rect.height / 2, 'the centre lies between pixels');
    await button.click();
    assert.equal(await button.getText(), `${x},${y}`);
    const events = fs.readFileSync(log, 'utf8').split('\n').filter(Boolean)
        .map((line) => JSON.parse(line))
        .filter((message) => message.method === 'Input.dispatchMouseEvent')
        .map(({ params }) => [params.type, params.x, params.y, params.button]);
    assert.deepEqual(events, [['mouseMoved', x, y, 'none'], ['mousePressed', x, y, 'left'],
                              ['mouseReleased', x, y, 'left']]);
    await run.quit(logged);
  });

  it('submits a form by a click', async () => {
    await driver.get(run.page('form.html'));
    await driver.findElement(By.id('submit')).click();
    assert.equal(await driver.getTitle(), 'Submitted');
    assert.match(await driver.getCurrentUrl(), /\/submitted\.html\?name=initial&notes=some\+notes/);
  });

  it('clears and types into inputs, textareas and editable content', async () => {
    await driver.get(run.page('form.html'));
    const name = await driver.findElement(By.id('name'));
    await name.clear();
    assert.equal(await name.getProperty('value'), '');
    await name.sendKeys('hello');
    assert.equal(await name.getProperty('value'), 'hello');
    await name.sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, 'p!');
    assert.equal(await name.getProperty('value'), 'help!');

    const notes = await driver.findElement(By.id('notes'));
    await notes.clear();
    await notes.sendKeys('first', Key.ENTER, 'second');
    assert.equal(await notes.getProperty('value'), 'first\nsecond');

    // Typing into an unfocused input or editable region puts the caret
    // after what is already there.
    await driver.findElement(By.id('counter')).click();
    await name.sendKeys(' me');
    assert.equal(await name.getProperty('value'), 'help! me');
    const editable = await driver.findElement(By.id('editable'));
    await editable.sendKeys(' more');
    assert.equal(await editable.getText(), 'edit me more');
    await editable.clear();
    await editable.sendKeys('typed');
    assert.equal(await editable.getText(), 'typed');
  });

  it('types into an input inside a closed shadow root', async () => {
    await driver.get(run.page('form.html'));
    for (const modes of [['closed'], ['open', 'closed']]) {
      // Only the page's script can reach a closed root: it hands the input out.
      const field = await driver.executeScript(`
        let parent = document.body.appendChild(document.createElement('div'));
        for (const mode of arguments[0]) {
          parent = parent.attachShadow({mode}).appendChild(document.createElement('div'));
        }
        return parent.appendChild(document.createElement('input'));`, modes);
      await field.sendKeys('in shadow');
      assert.equal(await field.getProperty('value'), 'in shadow', String(modes));
    }
  });

  it('types into date and time inputs as a desktop browser takes keys', async () => {
    await driver.get(run.page('controls.html'));
    await driver.findElement(By.id('day')).sendKeys('03152024');
    await driver.findElement(By.id('at')).sendKeys('0745PM');
    await driver.findElement(By.id('month')).sendKeys('112023');
    assert.deepEqual(await driver.executeScript(
        'return ["day", "at", "month"].map((id) => document.getElementById(id).value)'),
                     ['2024-03-15', '19:45', '2023-11']);
    const day = await driver.findElement(By.id('day'));
    await day.clear();
    assert.equal(await day.getProperty('value'), '');
  });

  it('clicks a button inside nested scroll containers', async () => {
    await driver.get(run.page('controls.html'));
    const deep = await driver.findElement(By.id('deep'));
    await deep.click();
    assert.equal(await deep.getText(), 'clicked');
    const inView = await driver.executeScript(
        'const r = arguments[0].getBoundingClientRect();' +
        'return r.top >= 0 && r.bottom <= innerHeight && document.elementFromPoint(r.x + 1, r.y + 1) === arguments[0]',
        deep);
    assert.equal(inView, true);
  });

  it('types spaces, tabs and shifted text', async () => {
    await driver.get(run.page('form.html'));
    const name = await driver.findElement(By.id('name'));
    await name.clear();
    await name.sendKeys('a b', Key.SHIFT, 'cd');
    assert.equal(await name.getProperty('value'), 'a bCD');
    await name.sendKeys(Key.TAB);
    assert.notEqual(await driver.switchTo().activeElement().getAttribute('id'),
                    'name', 'Tab moves the focus on');
  });

  it('sends special keys as key events', async () => {
    await driver.get(run.page('form.html'));
    const keys = await driver.findElement(By.id('keys'));
    await keys.sendKeys('abc', Key.ARROW_LEFT, Key.BACK_SPACE, Key.ESCAPE, Key.F1);
    assert.equal(await driver.findElement(By.id('log')).getText(),
                 'a b c ArrowLeft Backspace Escape F1');
    assert.equal(await keys.getProperty('value'), 'ac');
  });

  it('performs keyboard actions and releases held modifiers', async () => {
    await driver.get(run.page('form.html'));
    const keys = await driver.findElement(By.id('keys'));
    await keys.click();
    await driver.actions().sendKeys('xy').perform();
    assert.equal(await keys.getProperty('value'), 'xy');
    await driver.actions().keyDown(Key.SHIFT).perform();
    await driver.actions().clear();
    await driver.actions().sendKeys('z').perform();
    assert.equal(await keys.getProperty('value'), 'xyz');
    assert.equal(await driver.findElement(By.id('log')).getText(),
                 'x y Shift+shift z', 'no Shift held after the release');
  });

  it('performs pointer actions', async () => {
    await driver.get(run.page('pointer.html'));
    const pad = await driver.findElement(By.id('pad'));
    await driver.actions().move({ origin: pad }).click().perform();
    assert.equal(await driver.findElement(By.id('events')).getText(),
                 'mousedown mouseup click');
    await driver.actions().move({ origin: Origin.VIEWPORT, x: 10, y: 10 })
        .doubleClick().perform();
    assert.match(await driver.findElement(By.id('events')).getText(), /dblclick/);
  });

  it('performs wheel actions', async () => {
    await driver.get(run.page('scroll.html'));
    const top = await driver.findElement(By.id('top'));
    await driver.actions().scroll(0, 0, 0, 200, top).perform();
    assert.equal(await driver.findElement(By.id('scrolled')).getText(), 'wheel 200');
  });

  it('double-clicks in a frame\'s open shadow tree', async () => {
    await driver.get(run.page('actions.html'));
    await driver.switchTo().frame(driver.findElement(By.id('frame')));
    const inner = await driver.findElement(By.id('host')).getShadowRoot()
        .then((root) => root.findElement(By.css('#inner')));
    await driver.actions().move({ origin: inner }).doubleClick().perform();
    await driver.switchTo().defaultContent();
    assert.deepEqual(await seen(driver), [
      'pointerdown@inner mouse', 'mousedown@inner', 'pointerup@inner mouse', 'mouseup@inner', 'click@inner mouse',
      'pointerdown@inner mouse', 'mousedown@inner', 'pointerup@inner mouse', 'mouseup@inner', 'click@inner mouse',
      'dblclick@inner']);
  });

  it('drags a draggable element onto a drop zone', async () => {
    await driver.get(run.page('actions.html'));
    const source = await driver.findElement(By.id('source'));
    const zone = await driver.findElement(By.id('zone'));
    await driver.actions().dragAndDrop(source, zone).perform();
    const log = await seen(driver);
    assert.deepEqual(log.filter((e) => !e.startsWith('dragover') && !e.startsWith('dragenter')), [
      'pointerdown@source mouse', 'mousedown@source', 'dragstart@source', 'pointercancel@source mouse',
      'drop@zone', 'dropped source', 'dragend@source']);
    assert.ok(log.includes('dragenter@zone') && log.includes('dragover@zone'), log.join(', '));
  });

  it('selects a paragraph with a triple click and opens a context menu', async () => {
    await driver.get(run.page('actions.html'));
    const bold = await driver.findElement(By.id('bold'));
    const at = bold;
    const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await perform(driver, [pointer('mouse', 'mouse',
      [{ type: 'pointerMove', origin: at, x: 0, y: 0 }, ...click, ...click, ...click])]);
    assert.equal(await driver.executeScript('return getSelection().toString()'),
                 'Three clicks select this paragraph.');
    await driver.executeScript('top.seen.length = 0');
    await driver.actions().contextClick(await driver.findElement(By.id('pad'))).perform();
    assert.deepEqual(await seen(driver), ['pointerdown@pad mouse', 'mousedown@pad', 'contextmenu@pad mouse',
      'pointerup@pad mouse', 'mouseup@pad', 'auxclick@pad mouse']);
  });

  it('presses a pen with its pressure and tilt, and taps with a finger', async () => {
    await driver.get(run.page('actions.html'));
    const pad = await driver.findElement(By.id('pad'));
    await perform(driver, [pointer('pen', 'pen', [
      { type: 'pointerMove', origin: pad, x: 0, y: 0 },
      { type: 'pointerDown', button: 0, pressure: 0.75, tiltX: 20, tiltY: -10, twist: 90 },
      { type: 'pointerUp', button: 0 }])]);
    assert.deepEqual(await seen(driver), ['pointerdown@pad pen pressure=0.75 tilt=20,-10 twist=90 altitude=1.19',
      'mousedown@pad', 'pointerup@pad pen', 'mouseup@pad', 'click@pad pen']);
    // A pen described by its angles alone reaches the page with that tilt.
    await perform(driver, [pointer('pen', 'pen', [
      { type: 'pointerMove', origin: pad, x: 0, y: 0 },
      { type: 'pointerDown', button: 0, altitudeAngle: Math.PI / 4, azimuthAngle: 0 },
      { type: 'pointerUp', button: 0 }])]);
    assert.equal((await seen(driver))[0], 'pointerdown@pad pen pressure=0.5 tilt=45,0 twist=0 altitude=0.79');
    await perform(driver, [pointer('finger', 'touch', [
      { type: 'pointerMove', origin: pad, x: 0, y: 0 },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])]);
    assert.deepEqual(await seen(driver), ['pointerdown@pad touch', 'touchstart@pad', 'pointerup@pad touch',
      'touchend@pad', 'mousedown@pad', 'mouseup@pad', 'click@pad touch']);
  });

  it('scrolls a scrollable box in a frame with the wheel', async () => {
    await driver.get(run.page('actions.html'));
    await driver.switchTo().frame(driver.findElement(By.id('frame')));
    const scroller = await driver.findElement(By.id('scroller'));
    await driver.actions().scroll(0, 0, 0, 100, scroller).perform();
    assert.equal(await driver.executeScript('return document.getElementById("scroller").scrollTop'), 100);
    assert.equal(await driver.executeScript('return scrollY'), 0, 'the box took the scroll, not the frame');
    await driver.switchTo().defaultContent();
    assert.deepEqual(await seen(driver), ['wheel@DIV']);
  });

  // Records the given types in the page (and its frame) with the fields named.
  async function recordSequence(types, fields, frameTypes = []) {
    await driver.get(run.page('pointer_sequence.html'));
    await driver.wait(() => driver.executeScript(
        'const d = document.getElementById("frame").contentDocument; return !!(d && d.getElementById("host"))'), 10000);
    await driver.executeScript(`record(document, ${JSON.stringify(types)});
      record(document.getElementById('frame').contentDocument, ${JSON.stringify(frameTypes)});
      fields.push(...${JSON.stringify(fields)})`);
  }

  it('performs a pointer sequence at viewport coordinates with its boundary events', async () => {
    await recordSequence(['pointerover', 'pointerenter', 'pointerout', 'pointerleave', 'mouseover', 'mouseout',
      'pointermove', 'mousemove', 'pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'],
    ['button', 'buttons', 'clientY', 'pageY', 'detail']);
    await driver.executeScript('scrollTo(0, 40)');
    await perform(driver, [pointer('mouse', 'mouse', [
      { type: 'pointerMove', x: 50, y: 20 }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: 150, y: 20 }, { type: 'pointerUp', button: 0 }])]);
    const log = (await seen(driver)).filter((e) => !/@(HTML|BODY)/.test(e) || e.startsWith('click'));
    const at = (y) => `clientY=20 pageY=${y}`;
    assert.deepEqual(log, [
      `pointerover@a button=-1 buttons=0 ${at(60)} detail=0`, `pointerenter@a button=-1 buttons=0 ${at(60)} detail=0`,
      `mouseover@a button=0 buttons=0 ${at(60)} detail=0`,
      `pointermove@a button=-1 buttons=0 ${at(60)} detail=0`, `mousemove@a button=0 buttons=0 ${at(60)} detail=0`,
      `pointerdown@a button=0 buttons=1 ${at(60)} detail=1`, `mousedown@a button=0 buttons=1 ${at(60)} detail=1`,
      `pointerout@a button=-1 buttons=1 ${at(60)} detail=0`, `pointerleave@a button=-1 buttons=1 ${at(60)} detail=0`,
      `mouseout@a button=0 buttons=1 ${at(60)} detail=0`,
      `pointerover@b button=-1 buttons=1 ${at(60)} detail=0`, `pointerenter@b button=-1 buttons=1 ${at(60)} detail=0`,
      `mouseover@b button=0 buttons=1 ${at(60)} detail=0`,
      `pointermove@b button=-1 buttons=1 ${at(60)} detail=0`, `mousemove@b button=0 buttons=1 ${at(60)} detail=0`,
      `pointerup@b button=0 buttons=0 ${at(60)} detail=1`, `mouseup@b button=0 buttons=0 ${at(60)} detail=1`,
      `click@BODY button=0 buttons=0 ${at(60)} detail=1`]);
  });

  it('releases a held button where the pointer moved to, with no button left held', async () => {
    await recordSequence(['pointerup', 'mouseup', 'click'], ['button', 'buttons', 'pressure']);
    await driver.execute(new Command(Name.ACTIONS).setParameter('actions', [pointer('mouse', 'mouse', [
      { type: 'pointerMove', x: 50, y: 20 }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: 150, y: 20 }])]));
    await driver.execute(new Command(Name.CLEAR_ACTIONS));
    assert.deepEqual(await seen(driver), ['pointerup@b button=0 buttons=0 pressure=0',
      'mouseup@b button=0 buttons=0', 'click@BODY button=0 buttons=0 pressure=0']);
  });

  it('presses in a frame\'s open shadow tree at coordinates; the top document sees the frame element', async () => {
    await recordSequence(['pointerover', 'pointerdown', 'click'], ['clientX', 'clientY', 'pageX', 'pageY'],
      ['pointerover', 'pointerdown', 'click']);
    await perform(driver, [pointer('mouse', 'mouse', [
      { type: 'pointerMove', x: 30, y: 145 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])]);
    const log = (await seen(driver)).filter((e) => !/@(HTML|BODY)/.test(e));
    assert.deepEqual(log, ['pointerover@frame clientX=30 clientY=145 pageX=30 pageY=145',
      'pointerover@tall clientX=30 clientY=25 pageX=30 pageY=25',
      'pointerdown@tall clientX=30 clientY=25 pageX=30 pageY=25',
      'click@tall clientX=30 clientY=25 pageX=30 pageY=25']);
  });

  it('gives a pen\'s and a finger\'s pointer events their properties', async () => {
    await recordSequence(['pointerdown', 'touchstart'], ['pointerType', 'width', 'height', 'pressure',
      'tangentialPressure', 'tiltX', 'tiltY', 'twist', 'altitudeAngle', 'azimuthAngle', 'isPrimary']);
    const a = await driver.findElement(By.id('a'));
    await perform(driver, [pointer('pen', 'pen', [
      { type: 'pointerMove', origin: a, x: 0, y: 0 },
      { type: 'pointerDown', button: 0, pressure: 0.36, tangentialPressure: -0.5, tiltX: -72, tiltY: 9, twist: 86 },
      { type: 'pointerUp', button: 0 }])]);
    await perform(driver, [pointer('finger', 'touch', [
      { type: 'pointerMove', origin: a, x: 0, y: 0 },
      { type: 'pointerDown', button: 0, width: 23, height: 31, pressure: 0.78, tangentialPressure: 0.25,
        tiltX: 21, tiltY: -8, twist: 355 },
      { type: 'pointerUp', button: 0 }])]);
    await perform(driver, [pointer('finger', 'touch', [
      { type: 'pointerMove', origin: a, x: 0, y: 0 },
      { type: 'pointerDown', button: 0, altitudeAngle: Math.PI / 4, azimuthAngle: Math.PI / 2 },
      { type: 'pointerUp', button: 0 }])]);
    assert.deepEqual(await seen(driver), [
      'pointerdown@a pointerType=pen width=1 height=1 pressure=0.36 tangentialPressure=-0.5 tiltX=-72 tiltY=9 ' +
        'twist=86 altitudeAngle=0.31 azimuthAngle=3.09 isPrimary=true',
      'pointerdown@a pointerType=touch width=23 height=31 pressure=0.78 tangentialPressure=0.25 tiltX=21 tiltY=-8 ' +
        'twist=355 altitudeAngle=1.18 azimuthAngle=5.93 isPrimary=true',
      'touchstart@a',
      'pointerdown@a pointerType=touch width=1 height=1 pressure=0.5 tangentialPressure=0 tiltX=0 tiltY=45 ' +
        'twist=0 altitudeAngle=0.79 azimuthAngle=1.57 isPrimary=true',
      'touchstart@a']);
  });

  it('scrolls with the wheel what can scroll under the point in a frame', async () => {
    await recordSequence([], ['deltaY'], ['wheel', 'scroll']);
    await driver.actions().scroll(30, 145, 0, 100).perform();    // the shadow tree's box
    await driver.actions().scroll(250, 240, 0, 50).perform();    // beside it: the frame's document
    assert.deepEqual(await seen(driver), ['wheel@tall deltaY=100', 'wheel@DIV deltaY=50', 'scroll@#document']);
    assert.deepEqual(await driver.executeScript(`const w = document.getElementById('frame').contentWindow;
      return [w.document.getElementById('host').shadowRoot.getElementById('box').scrollTop, w.scrollY, scrollY]`),
    [100, 50, 0]);
  });

  it('executes scripts with element arguments and results', async () => {
    await driver.get(run.page('links.html'));
    const first = await driver.findElement(By.id('first'));
    assert.equal(await driver.executeScript('return arguments[0].id + arguments[1]', first, 7),
                 'first7');
    const found = await driver.executeScript('return document.querySelectorAll("p.item")');
    assert.equal(found.length, 3);
    assert.equal(await found[1].getText(), 'two');
    assert.deepEqual(await driver.executeScript('return {a: [1, "b", null], c: true}'),
                     { a: [1, 'b', null], c: true });
    const same = await driver.executeScript('return arguments[0]', first);
    assert.equal(await same.getId(), await first.getId());
  });

  it('executes async scripts', async () => {
    await driver.get(run.page('links.html'));
    const second = await driver.findElement(By.id('second'));
    const result = await driver.executeAsyncScript(
        'const done = arguments[arguments.length - 1];' +
        'setTimeout(() => done(arguments[0].textContent), 100);', second);
    assert.equal(result, 'Open the form now');
    const element = await driver.executeAsyncScript(
        'arguments[0](document.getElementById("first"))');
    assert.equal(await element.getText(), 'Back home');
  });
});
