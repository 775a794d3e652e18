'use strict';
// Clicks, typing, actions and scripts through a WebDriver client library.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { By, Key, Origin } = require('selenium-webdriver');
const { Run } = require('./harness');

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
