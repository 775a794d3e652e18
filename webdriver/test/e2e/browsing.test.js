'use strict';
// Frames, windows, dialogs, cookies, screenshots, printing, timeouts and the
// window rect through a WebDriver client library.

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { By, error } = require('selenium-webdriver');
const { Command } = require('selenium-webdriver/lib/command');
const { Run, pngSize } = require('./harness');

describe('browsing contexts and page output', () => {
  let run;
  let driver;
  before(async () => {
    run = await Run.start();
    driver = await run.driver();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('switches into a frame and back', async () => {
    await driver.get(run.page('frames.html'));
    await driver.switchTo().frame(await driver.findElement(By.id('inner')));
    assert.equal(await driver.findElement(By.id('inside')).getText(), 'inside the frame');
    assert.equal((await driver.findElements(By.id('outer'))).length, 0);
    await driver.switchTo().parentFrame();
    assert.equal(await driver.findElement(By.id('outer')).getText(), 'outer page');
    await driver.switchTo().frame(0);
    assert.equal(await driver.executeScript('return document.title'), 'Inner');
    await driver.switchTo().defaultContent();
    assert.equal(await driver.getTitle(), 'Frames');
  });

  it('opens, switches and closes windows', async () => {
    await driver.get(run.page('index.html'));
    const first = await driver.getWindowHandle();
    await driver.switchTo().newWindow('tab');
    const second = await driver.getWindowHandle();
    assert.notEqual(second, first);
    assert.deepEqual(new Set(await driver.getAllWindowHandles()), new Set([first, second]));
    await driver.get(run.page('links.html'));
    assert.equal(await driver.getTitle(), 'Links');
    await driver.switchTo().window(first);
    assert.equal(await driver.getTitle(), 'Index');
    await driver.switchTo().window(second);
    const left = await driver.close();
    assert.deepEqual(left, [first]);
    await driver.switchTo().window(first);
    assert.deepEqual(await driver.getAllWindowHandles(), [first]);
  });

  it('accepts, dismisses and answers dialogs', async () => {
    await driver.get(run.page('dialogs.html'));
    await driver.findElement(By.id('alert')).click();
    let alert = await driver.switchTo().alert();
    assert.equal(await alert.getText(), 'hello alert');
    await alert.accept();

    await driver.findElement(By.id('confirm')).click();
    alert = await driver.switchTo().alert();
    assert.equal(await alert.getText(), 'sure?');
    await alert.dismiss();
    assert.equal(await driver.findElement(By.id('result')).getText(), 'false');

    await driver.findElement(By.id('prompt')).click();
    alert = await driver.switchTo().alert();
    await alert.sendKeys('Ada');
    await alert.accept();
    assert.equal(await driver.findElement(By.id('result')).getText(), 'Ada');
  });

  it('adds, reads and deletes cookies', async () => {
    await driver.get(run.page('cookie.html'));
    const served = await driver.manage().getCookie('from_server');
    assert.equal(served.value, 'served');
    await driver.manage().addCookie({ name: 'added', value: 'by-client', path: '/' });
    assert.equal((await driver.manage().getCookie('added')).value, 'by-client');
    assert.match(await driver.executeScript('return document.cookie'), /added=by-client/);
    const names = (await driver.manage().getCookies()).map((c) => c.name).sort();
    assert.deepEqual(names, ['added', 'from_server']);
    await driver.manage().deleteCookie('added');
    await assert.rejects(driver.manage().getCookie('added'), error.NoSuchCookieError);
    await driver.manage().deleteAllCookies();
    assert.deepEqual(await driver.manage().getCookies(), []);
  });

  it('takes screenshots of the page and of an element', async () => {
    await driver.get(run.page('index.html'));
    const page = pngSize(await driver.takeScreenshot());
    const viewport = await driver.executeScript('return [innerWidth, innerHeight]');
    assert.deepEqual([page.width, page.height], viewport);
    const heading = await driver.findElement(By.id('heading'));
    const rect = await heading.getRect();
    const shot = pngSize(await heading.takeScreenshot());
    assert.ok(Math.abs(shot.width - rect.width) <= 1 && Math.abs(shot.height - rect.height) <= 1,
              `${JSON.stringify(shot)} for ${JSON.stringify(rect)}`);
  });

  it('prints the page as PDF', async () => {
    await driver.get(run.page('index.html'));
    // Read back by the PDF tools of the system: page count, size and text.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'client-e2e-pdf-'));
    try {
      const read = async (options) => {
        const file = path.join(dir, 'page.pdf');
        fs.writeFileSync(file, Buffer.from(await driver.printPage(options), 'base64'));
        const info = childProcess.execFileSync('pdfinfo', [file], { encoding: 'utf8' });
        const size = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
        assert.ok(size, info);
        return { pages: Number(/Pages:\s+(\d+)/.exec(info)[1]),
                 width: Number(size[1]), height: Number(size[2]),
                 text: childProcess.execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }) };
      };
      const portrait = await read({});
      assert.equal(portrait.pages, 1);
      assert.ok(portrait.height > portrait.width, JSON.stringify(portrait));
      assert.match(portrait.text, /Welcome/);
      assert.match(portrait.text, /Hello world/);
      const landscape = await read({ orientation: 'landscape', width: 21, height: 29.7 });
      assert.ok(landscape.width > landscape.height, JSON.stringify(landscape));
      // 29.7 cm across is 842 points.
      assert.ok(Math.abs(landscape.width - 842) < 2, JSON.stringify(landscape));
      assert.match(landscape.text, /Welcome/);
      // Margins (cm) that leave the page no room to print on: the browser's refusal.
      await assert.rejects(driver.printPage({ top: 14, bottom: 14 }), /content area is empty/);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  // Page ranges as a client sends them (a list of ranges and page numbers)
  // over a document whose pages its style breaks, and a canvas drawn pixel
  // by pixel printed as a large document.
  it('prints the pages that ranges select and a large drawing', async () => {
    driver.getExecutor().defineCommand('zvPrint', 'POST', '/session/:sessionId/print');
    const print = async (params) => Buffer.from(
        await driver.execute(new Command('zvPrint').setParameters(params)), 'base64');
    await driver.get('data:text/html,' + encodeURIComponent('<style>div { page-break-after: always }</style>' +
        Array.from({ length: 10 }, (_, i) => `<div>Page ${i + 1}</div>`).join('')));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'client-e2e-pdf-'));
    try {
      const pages = async (pageRanges) => {
        const file = path.join(dir, 'ranges.pdf');
        fs.writeFileSync(file, await print({ pageRanges }));
        const text = childProcess.execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' });
        return text.split('\f').map((page) => page.trim()).filter((page) => page)
            .map((page) => Number(/^Page (\d+)$/.exec(page)[1]));
      };
      const cases = [[[], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]], [['2-4'], [2, 3, 4]], [['2-4', '3-5'], [2, 3, 4, 5]],
                     [['9-'], [9, 10]], [['-2'], [1, 2]], [[7], [7]], [['-2', '9-', 7], [1, 2, 7, 9, 10]]];
      for (const [ranges, expected] of cases) {
        assert.deepEqual(await pages(ranges), expected, JSON.stringify(ranges));
      }
      await assert.rejects(print({ pageRanges: ['11'] }), (e) => e instanceof error.UnsupportedOperationError ||
                           e instanceof error.InvalidArgumentError || /page range/i.test(e.message));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    await driver.get('data:text/html,<canvas id="image"></canvas>');
    await driver.executeScript(`const canvas = document.getElementById('image');
        const context = canvas.getContext('2d');
        canvas.width = 700;
        canvas.height = 300;
        for (let x = 0; x < 700; ++x) {
          for (let y = 0; y < 300; ++y) {
            context.fillStyle = '#' + Math.floor(Math.random() * 0xffffff).toString(16);
            context.fillRect(x, y, 1, 1);
          }
        }`);
    const pdf = await print({});
    assert.ok(pdf.length > 500000, `${pdf.length} bytes`);
    assert.ok(pdf.subarray(0, 5).equals(Buffer.from('%PDF-')));
  });

  it('sets and reads timeouts', async () => {
    await driver.manage().setTimeouts({ implicit: 1500, pageLoad: 20000, script: 4000 });
    assert.deepEqual(await driver.manage().getTimeouts(),
                     { implicit: 1500, pageLoad: 20000, script: 4000 });
    await driver.manage().setTimeouts({ implicit: 0, pageLoad: 300000, script: 30000 });
  });

  it('reads and sets the window rect', async () => {
    const window = driver.manage().window();
    const before = await window.getRect();
    for (const key of ['x', 'y', 'width', 'height']) assert.equal(typeof before[key], 'number');
    const after = await window.setRect({ x: 20, y: 30, width: 640, height: 480 });
    assert.deepEqual(after, { x: 20, y: 30, width: 640, height: 480 });
    assert.deepEqual(await window.getRect(), after);
  });
});
