'use strict';
// A WebDriver client library's BiDi API against the server and the
// stand-in: its browsing-context, script and log objects, each call a BiDi
// command the mapper serves, and the events they listen to.

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const LogInspector = require('selenium-webdriver/bidi/logInspector');
const ScriptManager = require('selenium-webdriver/bidi/scriptManager');
const { Run, waitUntil, withDeadline } = require('./harness');

describe("a client library's BiDi API", () => {
  let run;
  let driver;
  let contextId;

  before(async () => {
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
    contextId = await driver.getWindowHandle();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('navigates, reads the tree, takes screenshots, prints and reloads a context', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    const navigation = await withDeadline(context.navigate(run.page('index.html'), 'complete'), 'navigate');
    assert.equal(navigation.url, run.page('index.html'));
    const tree = await context.getTree();
    assert.equal(tree.id, contextId);
    assert.equal(tree.url, run.page('index.html'));
    const png = Buffer.from(await context.captureScreenshot(), 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    const pdf = Buffer.from((await context.printPage({ orientation: 'landscape' })).data, 'base64');
    assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
    await context.setViewport(400, 300);
    assert.equal(await driver.executeScript('return innerWidth'), 400);
    await context.reload(undefined, 'complete');
    assert.equal(await driver.getTitle(), 'Index');
  });

  it('finds nodes and runs scripts in the context', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    const nodes = await context.locateNodes(BrowsingContext.Locator.css('p'));
    assert.ok(nodes.length >= 1, JSON.stringify(nodes));
    assert.equal(nodes[0].type, 'node');

    const manager = await ScriptManager(contextId, driver);
    const evaluated = await manager.evaluateFunctionInBrowsingContext(contextId, '6 * 7', false);
    assert.equal(evaluated.resultType, 'success');
    assert.deepEqual([evaluated.result.type, evaluated.result.value], ['number', 42]);
    const realms = await manager.getRealmsInBrowsingContext(contextId);
    assert.equal(realms.length, 1);
    assert.equal(evaluated.realmId, realms[0].realmId);
    const thrown = await manager.evaluateFunctionInBrowsingContext(contextId, 'null.x', false);
    assert.equal(thrown.resultType, 'exception');
  });

  it('hears console entries and script errors', async () => {
    const inspector = await LogInspector(driver);
    const entries = [];
    const errors = [];
    await inspector.onConsoleEntry((entry) => entries.push(entry));
    await inspector.onJavascriptException((entry) => errors.push(entry));
    await driver.executeScript('console.log("from the page", 7); setTimeout(() => { throw new Error("late"); })');
    await waitUntil(() => entries.length > 0 && errors.length > 0, 'console entry and exception');
    assert.equal(entries[0].text, 'from the page 7');
    assert.equal(entries[0].level, 'info');
    assert.match(errors[0].text, /late/);
    await inspector.close();
  });

  it('opens and closes contexts', async () => {
    const created = await BrowsingContext(driver, { type: 'tab' });
    // The classic side lists the tab once it has attached its page.
    await waitUntil(async () => (await driver.getAllWindowHandles()).includes(created.id),
                    'the new tab is listed');
    await created.close();
    await waitUntil(async () => !(await driver.getAllWindowHandles()).includes(created.id),
                    'the closed tab is gone');
  });
});
