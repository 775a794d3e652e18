'use strict';
// Errors as clients see them: the client library's error classes, and the
// W3C error names and HTTP statuses on the wire.

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const { By, error } = require('selenium-webdriver');
const { Run, request } = require('./harness');

describe('errors', () => {
  let run;
  let driver;
  before(async () => {
    run = await Run.start();
    driver = await run.driver();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('reports missing elements, frames and windows', async () => {
    await driver.get(run.page('index.html'));
    await assert.rejects(driver.findElement(By.id('nothing')), error.NoSuchElementError);
    await assert.rejects(driver.switchTo().frame(5), error.NoSuchFrameError);
    await assert.rejects(driver.switchTo().window('no-such-handle'), error.NoSuchWindowError);
    await assert.rejects(driver.switchTo().alert().then((a) => a.getText()),
                         error.NoSuchAlertError);
  });

  it('reports a stale element after navigation', async () => {
    await driver.get(run.page('index.html'));
    const heading = await driver.findElement(By.id('heading'));
    await driver.get(run.page('links.html'));
    await assert.rejects(heading.getText(), error.StaleElementReferenceError);
  });

  it('reports an open dialog to the next command', async () => {
    await driver.get(run.page('dialogs.html'));
    await driver.executeScript('setTimeout(() => alert("in the way"), 0)');
    let shown;
    for (let tries = 0; tries < 100 && !shown; tries++) {
      shown = await driver.switchTo().alert().then((a) => a.getText(), () => undefined);
      if (!shown) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(shown, 'in the way');
    await assert.rejects(driver.getTitle(), error.UnexpectedAlertOpenError);
    // The default behaviour dismisses the dialog while reporting it.
    assert.equal(await driver.getTitle(), 'Dialogs');
  });

  it('reports invalid arguments and script time-outs', async () => {
    await assert.rejects(driver.get('not a url'), error.InvalidArgumentError);
    await driver.manage().setTimeouts({ script: 300 });
    try {
      await assert.rejects(driver.executeAsyncScript('/* never calls back */'),
                           error.ScriptTimeoutError);
    } finally {
      await driver.manage().setTimeouts({ script: 30000 });
    }
  });

  it('answers with W3C error names and HTTP statuses', async () => {
    const session = (await driver.getSession()).getId();
    const base = `/session/${session}`;
    await driver.get(run.page('index.html'));
    const cases = [
      ['POST', `${base}/element`, { using: 'css selector', value: '#nothing' }, 404, 'no such element'],
      ['POST', `${base}/frame`, { id: 9 }, 404, 'no such frame'],
      ['POST', `${base}/window`, { handle: 'nope' }, 404, 'no such window'],
      ['GET', `${base}/alert/text`, undefined, 404, 'no such alert'],
      ['POST', `${base}/timeouts`, { script: 'soon' }, 400, 'invalid argument'],
      ['POST', `${base}/timeouts`, { implicit: -1 }, 400, 'invalid argument'],
      ['POST', `${base}/element/not-an-element/click`, {}, 404, 'no such element'],
    ];
    for (const [method, path, body, status, name] of cases) {
      const reply = await request(run.serverUrl, method, path, body);
      assert.equal(reply.status, status, `${method} ${path}: ${reply.text}`);
      assert.equal(reply.json.value.error, name, `${method} ${path}`);
      assert.equal(typeof reply.json.value.message, 'string');
      assert.equal(typeof reply.json.value.stacktrace, 'string');
    }
  });

  it('reports an ended session as an invalid session id', async () => {
    const other = await run.driver();
    const session = (await other.getSession()).getId();
    await run.quit(other);
    await assert.rejects(other.getTitle(), error.NoSuchSessionError);
    const reply = await request(run.serverUrl, 'GET', `/session/${session}/title`);
    assert.equal(reply.status, 404);
    assert.equal(reply.json.value.error, 'invalid session id');
  });
});
