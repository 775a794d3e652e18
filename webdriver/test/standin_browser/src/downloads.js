'use strict';
// Downloads: a link with a `download` attribute, or a document answered
// with "Content-Disposition: attachment", is saved instead of shown. Each
// browser context has its behaviour (Browser.setDownloadBehavior): "deny"
// cancels, "allow" saves under the suggested name in the folder given,
// "allowAndName" under the download's guid; "default" (and nothing set)
// cancels too, since the stand-in has no downloads folder of its own. The
// connections that asked for events hear Browser.downloadWillBegin, then
// Browser.downloadProgress until the download is completed or canceled.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { serverError, invalidParams, required } = require('./protocol_error');
const { fetchDocument } = require('./document_fetch');

const BEHAVIORS = ['deny', 'allow', 'allowAndName', 'default'];

function behaviorOf(browserContext) {
  return browserContext.downloads || { behavior: 'default', downloadPath: '', listeners: [] };
}

// Browser.setDownloadBehavior: for the browser context named, the default
// one when none is.
function setDownloadBehavior(browser, p, scope) {
  const behavior = required(p, 'behavior', 'string');
  if (!BEHAVIORS.includes(behavior)) throw invalidParams('Invalid behavior');
  if ((behavior === 'allow' || behavior === 'allowAndName') && !p.downloadPath) {
    throw serverError('downloadPath not provided');
  }
  const context = browser.browserContextFor(p.browserContextId);
  const before = behaviorOf(context);
  const listeners = before.listeners.filter((l) => l.conn !== scope.conn);
  if (p.eventsEnabled) listeners.push({ conn: scope.conn, sessionId: scope.session ? scope.session.id : '' });
  context.downloads = { behavior, downloadPath: p.downloadPath || '', listeners };
  return {};
}

// A file name from a Content-Disposition header, if it names one.
function dispositionName(header) {
  const text = String(header || '');
  const extended = /filename\*\s*=\s*[^']*'[^']*'([^;]+)/i.exec(text);
  if (extended) {
    try {
      return decodeURIComponent(extended[1].trim());
    } catch (e) { /* fall back to the plain name */ }
  }
  const plain = /filename\s*=\s*("([^"]*)"|[^;]+)/i.exec(text);
  return plain ? (plain[2] !== undefined ? plain[2] : plain[1]).trim() : '';
}

function isAttachment(fetched) {
  const header = fetched.headers && fetched.headers['content-disposition'];
  return !fetched.error && /^\s*attachment\b/i.test(String(header || ''));
}

// The name a download is offered under: the one asked for, else the last
// segment of its URL, else "download"; never a path.
function suggestedName(asked, url) {
  let name = asked || '';
  if (!name) {
    try {
      const u = new URL(url);
      name = u.protocol === 'data:' ? '' : decodeURIComponent(u.pathname.split('/').pop() || '');
    } catch (e) {
      name = '';
    }
  }
  name = path.basename(name.replace(/\\/g, '/')).replace(/^\.+/, '');
  return name || 'download';
}

function tell(browser, listeners, method, params) {
  for (const l of listeners) {
    const message = { method, params };
    if (l.sessionId) message.sessionId = l.sessionId;
    browser.sendRaw(l.conn, message);
  }
}

// Starts a download of `url` from `frameId` of `page`; `body` is what a
// navigation fetched already, else the download fetches it itself.
function startDownload(page, frameId, url, asked, body) {
  const browser = page.browser;
  const settings = behaviorOf(page.browserContext);
  const guid = crypto.randomUUID();
  const suggestedFilename = suggestedName(asked, url);
  const listeners = settings.listeners;
  tell(browser, listeners, 'Browser.downloadWillBegin', { frameId, guid, url, suggestedFilename });
  const progress = (extra) => tell(browser, listeners, 'Browser.downloadProgress', { guid, ...extra });
  if (settings.behavior !== 'allow' && settings.behavior !== 'allowAndName') {
    setImmediate(() => progress({ totalBytes: 0, receivedBytes: 0, state: 'canceled' }));
    return guid;
  }
  const file = path.join(settings.downloadPath, settings.behavior === 'allow' ? suggestedFilename : guid);
  (body !== undefined ? Promise.resolve({ body }) : fetchBodyOf(page, url)).then((fetched) => {
    if (fetched.error) throw new Error(fetched.error);
    const data = Buffer.from(fetched.body);
    progress({ totalBytes: data.length, receivedBytes: 0, state: 'inProgress' });
    fs.mkdirSync(settings.downloadPath, { recursive: true });
    fs.writeFileSync(file, data);
    progress({ totalBytes: data.length, receivedBytes: data.length, state: 'completed', filePath: file });
  }).catch(() => progress({ totalBytes: 0, receivedBytes: 0, state: 'canceled' }));
  return guid;
}

function fetchBodyOf(page, url) {
  if (url.startsWith('data:') || url === 'about:blank') return page.fetchBody(url, {});
  if (!url.startsWith('http:') && !url.startsWith('https:')) return Promise.resolve({ error: 'net::ERR_ABORTED' });
  return fetchDocument(url, { cookieJar: page.cookieJar, userAgent: page.browser.userAgentFor(page),
    headers: page.browser.extraHeaders, accept: '*/*' });
}

// A link the user followed: a download when it asks to be one.
function followedLink(page, frame, anchor) {
  if (!anchor.hasAttribute('download')) return false;
  startDownload(page, frame.id, anchor.href, anchor.getAttribute('download'));
  return true;
}

// A navigation of the page answered with an attachment: downloaded, and
// the page stays on its document, done loading.
function navigationDownload(page, url, fetched) {
  startDownload(page, page.id, fetched.url || url, dispositionName(fetched.headers['content-disposition']),
    fetched.body);
  page.emit('Page.frameStoppedLoading', { frameId: page.id });
  const loaderId = page.mainFrame() ? page.mainFrame().loaderId : '';
  return { frameId: page.id, loaderId, errorText: 'net::ERR_ABORTED' };
}

module.exports = {
  setDownloadBehavior, followedLink, navigationDownload, isAttachment, dispositionName, suggestedName,
};
