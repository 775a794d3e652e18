'use strict';
// Window states (maximized, minimized, fullscreen and back to a set rect)
// and files chosen for file inputs, through a WebDriver client library.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { By, error } = require('selenium-webdriver');
const { Command } = require('selenium-webdriver/lib/command');
const { Zip } = require('selenium-webdriver/io/zip');
const { Run } = require('./harness');

const NORMAL = { x: 20, y: 30, width: 640, height: 480 };

// The page's own view of the window: its viewport and visibility.
function pageView(driver) {
  return driver.executeScript(
      'return {width: innerWidth, height: innerHeight, outerWidth, outerHeight,' +
      ' visibility: document.visibilityState, hidden: document.hidden}');
}

describe('window states', () => {
  let run;
  let driver;
  let window;
  before(async () => {
    run = await Run.start();
    driver = await run.driver();
    window = driver.manage().window();
    await driver.get(run.page('index.html'));
  });
  after(async () => { if (run) await run.stopAll(); });

  // Back to the normal rect, which the page sees again.
  async function restore() {
    assert.deepEqual(await window.setRect(NORMAL), NORMAL);
    assert.deepEqual(await window.getRect(), NORMAL);
    const view = await pageView(driver);
    assert.equal(view.visibility, 'visible');
    assert.ok(view.width <= NORMAL.width && view.height <= NORMAL.height, JSON.stringify(view));
    return view;
  }

  // A state that fills the screen: larger than the normal window, reported
  // alike by the command and by Get Window Rect, and a larger page viewport.
  async function checkFillsScreen(change) {
    const normalView = await restore();
    const rect = await change();
    assert.ok(rect.width > NORMAL.width && rect.height > NORMAL.height, JSON.stringify(rect));
    assert.deepEqual(await window.getRect(), rect);
    const view = await pageView(driver);
    assert.ok(view.width > normalView.width && view.height > normalView.height, JSON.stringify(view));
    assert.ok(view.width <= rect.width && view.height <= rect.height, JSON.stringify(view));
    assert.deepEqual([view.outerWidth, view.outerHeight], [rect.width, rect.height]);
    assert.equal(view.visibility, 'visible');
    return rect;
  }

  it('maximizes, stays maximized when asked again, and restores with a rect', async () => {
    const rect = await checkFillsScreen(() => window.maximize());
    assert.deepEqual(await window.maximize(), rect);
    await restore();
  });

  it('minimizes: the page turns hidden and visible again on restore', async () => {
    await restore();
    await driver.executeScript(
        'window.visibilityLog = [];' +
        'document.addEventListener("visibilitychange",' +
        ' () => window.visibilityLog.push(document.visibilityState))');
    const rect = await window.minimize();
    for (const key of ['x', 'y', 'width', 'height']) assert.equal(typeof rect[key], 'number');
    assert.deepEqual(await window.getRect(), rect);
    const view = await pageView(driver);
    assert.equal(view.visibility, 'hidden');
    assert.equal(view.hidden, true);
    await restore();
    assert.deepEqual(await driver.executeScript('return window.visibilityLog'), ['hidden', 'visible']);
  });

  it('moves between states and back to a rect', async () => {
    await checkFillsScreen(() => window.maximize());
    await window.minimize();
    assert.equal((await pageView(driver)).visibility, 'hidden');
    await restore();
  });

  // The desktop browser enters fullscreen through the page's own
  // requestFullscreen().
  it('goes fullscreen and restores with a rect', async () => {
    await checkFillsScreen(() => window.fullscreen());
    assert.equal(await driver.executeScript(
        'return document.fullscreenElement === document.documentElement'), true);
    await restore();
    assert.equal(await driver.executeScript('return document.fullscreenElement'), null,
                 'the page left fullscreen with its window');
  });

  // Maximized is the screen's work area, fullscreen the whole screen, as the
  // page's own screen object tells them.
  it('maximizes into the work area and goes fullscreen over the whole screen', async () => {
    const screen = await driver.executeScript(
        'return {availWidth: screen.availWidth, availHeight: screen.availHeight,' +
        ' width: screen.width, height: screen.height}');
    const maximized = await checkFillsScreen(() => window.maximize());
    assert.deepEqual([maximized.width, maximized.height], [screen.availWidth, screen.availHeight]);
    const fullscreen = await checkFillsScreen(() => window.fullscreen());
    assert.deepEqual([fullscreen.width, fullscreen.height], [screen.width, screen.height]);
    await restore();
  });

  // Get Window Rect is the window the page itself sees, in every state.
  it('reports the rect the page sees as its window in each state', async () => {
    const seen = () => driver.executeScript(
        'return {x: screenX, y: screenY, width: outerWidth, height: outerHeight}');
    await restore();
    assert.deepEqual(await window.getRect(), await seen());
    for (const change of [() => window.maximize(), () => window.fullscreen()]) {
      const rect = await change();
      assert.deepEqual(rect, await seen());
      assert.deepEqual(await window.getRect(), rect);
    }
    await restore();
  });

  // A window already as large as the work area is maximized without
  // changing its size.
  it('maximizes a window that already fills the work area to the same size', async () => {
    const maximized = await checkFillsScreen(() => window.maximize());
    await restore();
    const sized = await window.setRect({ width: maximized.width, height: maximized.height });
    assert.deepEqual([sized.width, sized.height], [maximized.width, maximized.height]);
    assert.deepEqual(await window.maximize(), maximized);
    await restore();
  });

  it('places a window partly off the screen and larger than it', async () => {
    await restore();
    const moved = await window.setRect({ x: -8, y: -8 });
    assert.deepEqual(moved, { x: -8, y: -8, width: NORMAL.width, height: NORMAL.height });
    const screen = await driver.executeScript('return {width: screen.width, height: screen.height}');
    const large = await window.setRect({ width: screen.width + 100, height: screen.height + 100 });
    assert.deepEqual([large.width, large.height], [screen.width + 100, screen.height + 100]);
    assert.deepEqual((await pageView(driver)).outerWidth, screen.width + 100);
    await restore();
  });

  // Set Window Rect with only a size or only a position brings a window
  // back from each state first.
  it('restores from each state when only a size or a position is set', async () => {
    const states = [['maximized', () => window.maximize()], ['minimized', () => window.minimize()],
                    ['fullscreen', () => window.fullscreen()]];
    for (const [state, change] of states) {
      for (const rect of [{ width: 500, height: 400 }, { x: 40, y: 50 }]) {
        await restore();
        await change();
        const after = await window.setRect(rect);
        const expected = { ...NORMAL, ...rect };
        assert.deepEqual(after, expected, `${state} ${JSON.stringify(rect)}`);
        const view = await driver.executeScript(
            'return {hidden: document.hidden, fullscreen: !!document.fullscreenElement, width: outerWidth,' +
            ' x: screenX}');
        assert.deepEqual(view, { hidden: false, fullscreen: false, width: expected.width, x: expected.x }, state);
      }
    }
    await restore();
  });

  // An element the page made fullscreen leaves it when the window is
  // maximized or minimized.
  it('takes a page\'s own fullscreen element out of fullscreen on maximize and minimize', async () => {
    for (const change of [() => window.maximize(), () => window.minimize()]) {
      await restore();
      await driver.executeScript('document.body.innerHTML = "<div id=\'box\'>box</div>"');
      await driver.findElement(By.id('box')).click();
      await driver.executeAsyncScript(
          'const done = arguments[arguments.length - 1];' +
          'document.getElementById("box").requestFullscreen().then(() => done(), (e) => done(String(e)))');
      assert.equal(await driver.executeScript('return document.fullscreenElement.id'), 'box');
      assert.ok((await window.getRect()).width > NORMAL.width);
      await change();
      assert.equal(await driver.executeScript('return document.fullscreenElement'), null);
    }
    await restore();
  });

  // From each state to each other one and back to the normal rect; the page
  // hears every change of its window.
  it('changes from each state to every other and restores from each', async () => {
    const states = {
      maximized: () => window.maximize(),
      minimized: () => window.minimize(),
      fullscreen: () => window.fullscreen(),
    };
    await driver.get(run.page('window-events.html'));
    const check = async (state) => {
      const view = await driver.executeScript(
          'return {visibility: document.visibilityState, fullscreen: !!document.fullscreenElement,' +
          ' width: outerWidth}');
      assert.equal(view.visibility, state === 'minimized' ? 'hidden' : 'visible', state);
      assert.equal(view.fullscreen, state === 'fullscreen', state);
      if (state === 'normal') assert.equal(view.width, NORMAL.width);
      else if (state !== 'minimized') assert.ok(view.width > NORMAL.width, `${state}: ${view.width}`);
    };
    for (const from of Object.keys(states)) {
      for (const to of Object.keys(states)) {
        if (from === to) continue;
        await restore();
        await states[from]();
        await check(from);
        await states[to]();
        await check(to);
        await restore();
        await check('normal');
      }
    }
    const seen = await driver.executeScript('return window.seen');
    // Each minimize hides the page once and each restore shows it again;
    // each fullscreen is entered and left once.
    const count = (text) => seen.filter((e) => e === text).length;
    assert.equal(count('visibility hidden'), 4, seen.join(', '));
    assert.equal(count('visibility visible'), 4, seen.join(', '));
    assert.equal(count('fullscreen HTML'), 4, seen.join(', '));
    assert.equal(count('fullscreen none'), 4, seen.join(', '));
    assert.ok(count('resize') >= 8, seen.join(', '));
  });
});

// Inputs on the test page report the files that are chosen through a
// script.

describe('file inputs', () => {
  let run;
  let driver;
  let dir;
  const files = {};
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'client-e2e-files-'));
    for (const [name, size] of [['one.txt', 5], ['two.bin', 1024], ['three.csv', 0]]) {
      files[name] = path.join(dir, name);
      fs.writeFileSync(files[name], Buffer.alloc(size, 0x61));
    }
    run = await Run.start();
    driver = await run.driver();
  });
  after(async () => {
    if (run) await run.stopAll();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  async function chosen(id) {
    return driver.executeScript(
        'return Array.from(document.getElementById(arguments[0]).files, (f) => [f.name, f.size])', id);
  }

  async function changes() {
    return (await driver.findElement(By.id('changes')).getText()).trim();
  }

  it('chooses one file by its path', async () => {
    await driver.get(run.page('upload.html'));
    await driver.findElement(By.id('single')).sendKeys(files['one.txt']);
    assert.deepEqual(await chosen('single'), [['one.txt', 5]]);
    assert.equal(await changes(), 'single:1');
  });

  it('chooses several files on a multiple input and adds to them later',
     async () => {
       await driver.get(run.page('upload.html'));
       const many = await driver.findElement(By.id('many'));
       await many.sendKeys(`${files['one.txt']}\n${files['two.bin']}`);
       assert.deepEqual(await chosen('many'), [['one.txt', 5], ['two.bin', 1024]]);
       await many.sendKeys(files['three.csv']);
       assert.deepEqual(await chosen('many'),
                        [['one.txt', 5], ['two.bin', 1024], ['three.csv', 0]]);
       assert.equal(await changes(), 'many:2 many:3');
     });

  it('refuses paths the input cannot take and leaves its files alone',
     async () => {
       await driver.get(run.page('upload.html'));
       await driver.findElement(By.id('single')).sendKeys(files['one.txt']);
       await driver.findElement(By.id('many')).sendKeys(files['two.bin']);
       const missing = path.join(dir, 'missing.txt');
       const cases = [
         { id: 'many', text: missing, message: `File not found : ${missing}` },
         { id: 'many', text: `${files['one.txt']}\n${missing}`, message: `File not found : ${missing}` },
         { id: 'single', text: `${files['one.txt']}\n${files['two.bin']}`,
           message: 'the element can not hold multiple files' },
       ];
       for (const c of cases) {
         await assert.rejects(driver.findElement(By.id(c.id)).sendKeys(c.text), (e) => {
           assert.ok(e instanceof error.InvalidArgumentError, `${c.text}: ${e}`);
           assert.ok(e.message.includes(c.message), `${c.text}: ${e.message}`);
           return true;
         });
       }
       assert.deepEqual(await chosen('single'), [['one.txt', 5]]);
       assert.deepEqual(await chosen('many'), [['two.bin', 1024]]);
     });

  it('clears the files of an input', async () => {
    await driver.get(run.page('upload.html'));
    const many = await driver.findElement(By.id('many'));
    await many.sendKeys(`${files['one.txt']}\n${files['two.bin']}`);
    assert.equal((await chosen('many')).length, 2);
    await many.clear();
    assert.deepEqual(await chosen('many'), []);
    assert.equal(await many.getProperty('value'), '');
  });

  it('chooses a file the client uploaded to the server first', async () => {
    await driver.get(run.page('upload.html'));
    driver.getExecutor().defineCommand('zvUploadFile', 'POST', '/session/:sessionId/file');
    const zip = new Zip();
    await zip.addFile(files['two.bin']);
    const archive = (await zip.toBuffer()).toString('base64');
    const uploaded = await driver.execute(new Command('zvUploadFile').setParameter('file', archive));
    assert.equal(path.basename(uploaded), 'two.bin');
    assert.notEqual(uploaded, files['two.bin']);
    await driver.findElement(By.id('single')).sendKeys(uploaded);
    assert.deepEqual(await chosen('single'), [['two.bin', 1024]]);
  });
});
