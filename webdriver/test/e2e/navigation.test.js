'use strict';
// Navigation, page queries, finding elements and reading their state through
// a WebDriver client library.

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const { By } = require('selenium-webdriver');
const { Run } = require('./harness');

describe('navigation and elements', () => {
  let run;
  let driver;
  before(async () => {
    run = await Run.start();
    driver = await run.driver();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('gets a page, its title, URL and source', async () => {
    await driver.get(run.page('index.html'));
    assert.equal(await driver.getTitle(), 'Index');
    assert.equal(await driver.getCurrentUrl(), run.page('index.html'));
    assert.match(await driver.getPageSource(), /<h1 id="heading">Welcome<\/h1>/);
  });

  it('goes back, forward and refreshes', async () => {
    await driver.get(run.page('index.html'));
    await driver.navigate().to(run.page('links.html'));
    assert.equal(await driver.getTitle(), 'Links');
    await driver.navigate().back();
    assert.equal(await driver.getCurrentUrl(), run.page('index.html'));
    await driver.navigate().forward();
    assert.equal(await driver.getCurrentUrl(), run.page('links.html'));
    await driver.executeScript('document.title = "changed"');
    assert.equal(await driver.getTitle(), 'changed');
    await driver.navigate().refresh();
    assert.equal(await driver.getTitle(), 'Links');
  });

  // The URL the browser reports follows the page's own history entries;
  // back and forward between them stay in the document.
  it('reports URLs the page pushed and steps through them', async () => {
    // "hashchange" is queued as a task of its own, as in browsers: each step
    // waits for the events of the one before, which record the URL as it is
    // when they fire.
    const seenAtLeast = (count) => driver.wait(
        async () => (await driver.executeScript('return window.seen.length')) >= count, 5000);
    await driver.get(run.page('history.html'));
    await driver.executeScript('history.pushState({ n: 1 }, "", "/history.html?step=1"); location.hash = "end"');
    assert.equal(await driver.getCurrentUrl(), run.page('history.html?step=1#end'));
    await seenAtLeast(2);
    await driver.navigate().back();
    assert.equal(await driver.getCurrentUrl(), run.page('history.html?step=1'));
    await seenAtLeast(4);
    await driver.navigate().back();
    assert.equal(await driver.getCurrentUrl(), run.page('history.html'));
    await seenAtLeast(5);
    await driver.navigate().forward();
    assert.equal(await driver.getCurrentUrl(), run.page('history.html?step=1'));
    await seenAtLeast(6);
    assert.deepEqual(await driver.executeScript('return window.seen'), [
      'popstate null', 'hashchange #end', 'popstate {"n":1}', 'hashchange ', 'popstate null', 'popstate {"n":1}']);
    await driver.navigate().refresh();
    assert.equal(await driver.getCurrentUrl(), run.page('history.html?step=1'));
    assert.deepEqual(await driver.executeScript('return window.seen'), [], 'a new document');
  });

  it('reads the text of elements of an XML document', async () => {
    await driver.get(run.page('catalog.xml'));
    assert.equal(await driver.findElement(By.id('nested')).getText(), 'nested item');
    assert.equal(await driver.findElement(By.id('first')).isDisplayed(), true);
  });

  it('finds elements by every strategy', async () => {
    await driver.get(run.page('links.html'));
    const cases = [
      [By.css('#second'), 'second'],
      [By.id('first'), 'first'],
      [By.xpath('//a[@href="/form.html"]'), 'second'],
      [By.linkText('Back home'), 'first'],
      [By.partialLinkText('the form'), 'second'],
      [By.tagName('a'), 'first'],
      [By.className('item'), ''],
    ];
    for (const [locator, id] of cases) {
      const element = await driver.findElement(locator);
      assert.equal(await element.getDomAttribute('id'), id || null, String(locator));
    }
    const items = await driver.findElements(By.css('p.item'));
    assert.deepEqual(await Promise.all(items.map((e) => e.getText())), ['one', 'two', 'three']);
    assert.deepEqual(await driver.findElements(By.css('.none')), []);
    const fromElement = await driver.findElement(By.tagName('body'))
        .findElements(By.xpath('./p'));
    assert.equal(fromElement.length, 3);
  });

  it('waits implicitly for an element to appear', async () => {
    await driver.manage().setTimeouts({ implicit: 10000 });
    try {
      await driver.get(run.page('delayed.html'));
      const late = await driver.findElement(By.id('later'));
      assert.equal(await late.getText(), 'arrived');
    } finally {
      await driver.manage().setTimeouts({ implicit: 0 });
    }
  });

  it('finds in a shadow root', async () => {
    await driver.get(run.page('shadow.html'));
    const root = await driver.findElement(By.id('host')).getShadowRoot();
    const span = await root.findElement(By.css('.in-shadow'));
    assert.equal(await span.getText(), 'shadow text');
    assert.equal((await root.findElements(By.css('input'))).length, 1);
  });

  it('reads text, attributes, properties, CSS values and rect', async () => {
    await driver.get(run.page('index.html'));
    const intro = await driver.findElement(By.id('intro'));
    assert.equal(await intro.getText(), 'Hello world');
    assert.equal(await intro.getTagName(), 'p');
    assert.equal(await intro.getDomAttribute('data-kind'), 'intro');
    assert.equal(await intro.getDomAttribute('missing'), null);
    assert.equal(await intro.getAttribute('class'), 'lead');
    assert.equal(await intro.getProperty('className'), 'lead');
    assert.equal(await intro.getCssValue('color'), 'rgb(255, 0, 0)');
    const rect = await intro.getRect();
    for (const key of ['x', 'y', 'width', 'height']) {
      assert.equal(typeof rect[key], 'number', key);
    }
    assert.ok(rect.width > 0 && rect.height > 0, JSON.stringify(rect));
    const heading = await driver.findElement(By.id('heading')).getRect();
    assert.ok(rect.y > heading.y, 'the paragraph is below the heading');
    // The computed accessibility role and name.
    const link = await driver.findElement(By.id('to-form'));
    assert.equal(await link.getAriaRole(), 'link');
    assert.equal(await link.getAccessibleName(), 'Go to the form');
    assert.equal(await driver.findElement(By.id('heading')).getAriaRole(), 'heading');
  });

  it('tells displayed, enabled and selected', async () => {
    await driver.get(run.page('index.html'));
    assert.equal(await driver.findElement(By.id('intro')).isDisplayed(), true);
    assert.equal(await driver.findElement(By.id('hidden')).isDisplayed(), false);
    await driver.get(run.page('form.html'));
    assert.equal(await driver.findElement(By.id('name')).isEnabled(), true);
    assert.equal(await driver.findElement(By.id('disabled')).isEnabled(), false);
    assert.equal(await driver.findElement(By.id('agree')).isSelected(), false);
    assert.equal(await driver.findElement(By.css('option[value="g"]')).isSelected(), true);
    assert.equal(await driver.findElement(By.css('option[value="r"]')).isSelected(), false);
  });
});
