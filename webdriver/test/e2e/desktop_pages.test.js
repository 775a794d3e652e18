'use strict';
// What pages see of a desktop browser, through a WebDriver client library:
// fullscreen as a page reads it, file: pages reloaded, a page's policy
// that refuses its own script (never the client's), javascript: links,
// focus and fragments that scroll, form state after Back, XHTML documents,
// srcdoc frames, the least window size, new windows listed at once, and
// the browser APIs pages use.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { after, before, describe, it } = require('node:test');
const { By, until } = require('selenium-webdriver');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const { Run } = require('./harness');

const data = (type, markup) => `data:${type},${encodeURIComponent(markup)}`;
const TALL = '<div style="height:3000px">tall</div>';

describe('desktop pages', () => {
  let run;
  let driver;
  before(async () => {
    run = await Run.start();
    driver = await run.driver();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('Fullscreen Window shows the page in fullscreen under the standard and prefixed names', async () => {
    await driver.get(run.page('index.html'));
    const READ = 'return [document.fullscreenElement && document.fullscreenElement.localName,' +
        ' document.webkitFullscreenElement && document.webkitFullscreenElement.localName,' +
        ' document.webkitIsFullScreen, document.fullscreen]';
    const window = driver.manage().window();
    await window.fullscreen();
    assert.deepEqual(await driver.executeScript(READ), ['html', 'html', true, true]);
    await window.setRect({ width: 640, height: 480 });
    assert.deepEqual(await driver.executeScript(READ), [null, null, false, false]);
  });

  it('reloads a file: page from what the file holds now', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'client-file-'));
    try {
      const file = path.join(dir, 'page.html');
      fs.writeFileSync(file, '<title>first</title>');
      const url = pathToFileURL(file).href;
      await driver.get(url);
      assert.equal(await driver.getTitle(), 'first');
      fs.writeFileSync(file, '<title>second</title>');
      await driver.navigate().refresh();
      assert.deepEqual([await driver.getTitle(), await driver.getCurrentUrl()], ['second', url]);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('keeps a page\'s refused script from running, logs why, and runs the client\'s scripts there', async () => {
    await driver.get(data('text/html', '<head><title>kept</title>' +
        '<meta http-equiv="Content-Security-Policy" content="script-src \'none\'"></head>' +
        '<script>document.title = "ran"</script>'));
    assert.equal(await driver.getTitle(), 'kept');
    assert.equal(await driver.executeScript('return eval("6 * 7")'), 42);
    const entries = await driver.manage().logs().get('browser');
    // The server puts the page's URL before the console's text.
    assert.ok(entries.some((e) => e.level.name === 'SEVERE' && e.message.includes(
        ' - Refused to execute inline script because it violates the following Content Security Policy directive: ' +
        '"script-src \'none\'".')), JSON.stringify(entries));
  });

  it('runs the script of a javascript: link in its page, which stays', async () => {
    await driver.get(data('text/html', '<a id="run" href="javascript:void(document.title = \'ran\')">run</a>' +
        '<p id="inline" onclick="javascript:window.inline = true">inline</p>'));
    const url = await driver.getCurrentUrl();
    await driver.findElement(By.id('run')).click();
    await driver.findElement(By.id('inline')).click();
    assert.equal(await driver.getTitle(), 'ran');
    assert.equal(await driver.executeScript('return window.inline'), true);
    assert.equal(await driver.getCurrentUrl(), url);
  });

  it('shows the string a javascript: link answers in a frame as the frame\'s document', async () => {
    const framed = data('text/html', '<a id="write" href="javascript:\'<p id=w>written</p>\'">write</a>');
    await driver.get(data('text/html', `<iframe src="${framed}"></iframe>`));
    await driver.switchTo().frame(0);
    await driver.findElement(By.id('write')).click();
    const written = await driver.wait(until.elementLocated(By.id('w')), 5000);
    assert.equal(await written.getText(), 'written');
    assert.equal(await driver.executeScript('return location.href'), framed);
    await driver.switchTo().defaultContent();
  });

  it('scrolls a focused element and a fragment link\'s target into view; the root element takes keys', async () => {
    await driver.get(data('text/html', `${TALL}<input id="far"><p id="part">part</p>${TALL}` +
        '<a id="to-part" href="#part">to part</a>'));
    const inView = (id) => driver.executeScript(`const r = document.getElementById('${id}').getBoundingClientRect();` +
        ' return r.top >= 0 && r.bottom <= innerHeight');
    await driver.executeScript('document.getElementById("far").focus()');
    assert.equal(await inView('far'), true);
    await driver.findElement(By.id('to-part')).click();
    assert.equal(await inView('part'), true);
    const html = await driver.findElement(By.css('html'));
    await html.sendKeys('x');
    assert.equal(await driver.switchTo().activeElement().getTagName(), 'html');
  });

  it('gives a typed value back after Back', async () => {
    await driver.get(run.page('form.html'));
    const name = await driver.findElement(By.id('name'));
    await name.clear();
    await name.sendKeys('typed');
    await driver.get(run.page('index.html'));
    await driver.navigate().back();
    assert.equal(await driver.findElement(By.id('name')).getAttribute('value'), 'typed');
  });

  it('shows a page scrolled where it was left after Back', async () => {
    await driver.get(data('text/html', `<p>top</p>${TALL}`));
    await driver.executeScript('scrollTo(0, 900)');
    await driver.get(run.page('index.html'));
    await driver.navigate().back();
    assert.equal(await driver.executeScript('return scrollY'), 900);
  });

  it('finds elements by XPath name functions in an XHTML document, and lists document.all', async () => {
    await driver.get(data('application/xhtml+xml',
        '<html xmlns="http://www.w3.org/1999/xhtml"><body><a href="#" id="link">full link text</a></body></html>'));
    assert.equal(await driver.findElement(By.xpath("//*[name()='a']")).getText(), 'full link text');
    assert.equal(await driver.findElement(By.xpath("//*[local-name()='a']")).getAttribute('id'), 'link');
    const all = await driver.executeScript('return document.all');
    assert.deepEqual(await Promise.all(all.map((el) => el.getTagName())), ['html', 'body', 'a']);
  });

  it('switches into a srcdoc frame and finds its content', async () => {
    await driver.get(data('text/html', '<iframe id="f" srcdoc="<p id=in>inside</p>"></iframe>'));
    await driver.switchTo().frame(driver.findElement(By.id('f')));
    assert.equal(await driver.findElement(By.id('in')).getText(), 'inside');
    assert.equal(await driver.executeScript('return location.href'), 'about:srcdoc');
    await driver.switchTo().defaultContent();
  });

  it('keeps a window at the least size a desktop browser allows', async () => {
    const rect = await driver.manage().window().setRect({ width: 10, height: 10 });
    assert.deepEqual([rect.width, rect.height], [200, 120]);
    assert.deepEqual(await driver.executeScript('return [outerWidth, outerHeight]'), [200, 120]);
    await driver.manage().window().setRect({ width: 640, height: 480 });
  });

  it('lists the window a page opens right after the script that opened it', async () => {
    await driver.get(run.page('index.html'));
    const first = await driver.getWindowHandle();
    const before = await driver.getAllWindowHandles();
    await driver.executeScript('window.open("about:blank")');
    const handles = await driver.getAllWindowHandles();
    assert.equal(handles.length, before.length + 1);
    const opened = handles.find((h) => !before.includes(h));
    await driver.switchTo().window(opened);
    await driver.close();
    await driver.switchTo().window(first);
  });

  it('has the APIs pages use: service workers, shared workers, user activation, editing and focus', async () => {
    await driver.get(run.page('form.html'));
    assert.equal(await driver.executeAsyncScript(
        'navigator.serviceWorker.register("/worker.js").then((r) => arguments[0](r.active.scriptURL),' +
        ' (e) => arguments[0](String(e)))'), run.page('worker.js'));
    const shared = 'onconnect = (e) => { const p = e.ports[0]; p.onmessage = (m) => p.postMessage(m.data + 1); };';
    assert.equal(await driver.executeAsyncScript(`const done = arguments[0];
        const w = new SharedWorker('data:text/javascript,' + encodeURIComponent(${JSON.stringify(shared)}));
        w.port.onmessage = (e) => done(e.data); w.port.postMessage(41);`), 42);
    assert.equal(await driver.executeScript('return navigator.userActivation.hasBeenActive'), false);
    await driver.findElement(By.id('keys')).click();
    assert.deepEqual(await driver.executeScript('return [navigator.userActivation.hasBeenActive,' +
        ' document.execCommand("insertText", false, "typed"), document.getElementById("keys").value]'),
    [true, true, 'typed']);
    const first = await driver.getWindowHandle();
    await driver.switchTo().newWindow('tab');
    assert.equal(await driver.executeScript('return document.hasFocus()'), true);
    await driver.close();
    await driver.switchTo().window(first);
    assert.equal(await driver.executeScript('return document.hasFocus()'), true);
  });
});

describe('desktop pages over BiDi', () => {
  let run;
  let driver;
  let contextId;
  before(async () => {
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
    contextId = await driver.getWindowHandle();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('shows a srcdoc frame in the tree and finds its content', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await context.navigate(data('text/html', '<iframe srcdoc="<p id=in>inside</p>"></iframe>'), 'complete');
    const tree = await context.getTree();
    assert.deepEqual(tree.children.map((child) => child.url), ['about:srcdoc']);
    const frame = await BrowsingContext(driver, { browsingContextId: tree.children[0].context });
    const [inside] = await frame.locateNodes(BrowsingContext.Locator.css('#in'));
    assert.equal(inside.value.localName, 'p');
  });

  it('locates nodes by XPath name functions in an XHTML document', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await context.navigate(data('application/xhtml+xml',
        '<html xmlns="http://www.w3.org/1999/xhtml"><body><a href="#" id="link">link</a></body></html>'), 'complete');
    const nodes = await context.locateNodes(BrowsingContext.Locator.xpath("//*[name()='a']"));
    assert.deepEqual(nodes.map((node) => node.value.attributes.id), ['link']);
  });
});
