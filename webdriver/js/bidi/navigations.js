// Navigations of each context as the standard's events tell them: started
// (once the browser names the navigation), then committed, failed, or
// aborted by a later navigation of the same context. A navigation's id is
// the loader id of the document it loads, as in the navigate answer, the
// load events and the network events.

// Context id -> the navigation under way: {url, loaderId (null until the
// browser names it), byCommand, requested}.
var navigations = Object.create(null);

function navigationEvent(contextId, navigation, url) {
  return {context: contextId, navigation: navigation, timestamp: Date.now(),
          url: url};
}

// A navigation of `contextId` to `url` begins; one still under way there is
// aborted by it. `byCommand`: a command began it (the browser's own report
// of its start is then this one's). Answers the navigation.
function beginNavigation(contextId, url, byCommand) {
  var earlier = navigations[contextId];
  if (earlier) {
    announceNavigation(contextId, earlier, null);
    emit('browsingContext.navigationAborted',
         navigationEvent(contextId, earlier.loaderId, earlier.url));
  }
  var navigation = {url: url, loaderId: null, byCommand: !!byCommand,
                    requested: false};
  navigations[contextId] = navigation;
  return navigation;
}

// The browser has started a navigation of a frame or page (its own, or the
// one a command asked for).
function navigationRequested(contextId, url) {
  var current = navigations[contextId];
  if (current && current.byCommand && !current.requested && !current.loaderId) {
    current.requested = true;
    return;
  }
  beginNavigation(contextId, url, false);
}

// The browser names the document a navigation loads: it has started.
function navigationNamed(contextId, loaderId, navigation) {
  var current = navigation || navigations[contextId];
  if (!current || current.loaderId || navigations[contextId] !== current) return;
  current.loaderId = loaderId;
  emit('browsingContext.navigationStarted',
       navigationEvent(contextId, loaderId, current.url));
}

// A navigation that ends before the browser named its document is told
// started all the same, under an id of its own, so that its end names the
// navigation its start did.
function announceNavigation(contextId, navigation, loaderId) {
  if (navigation.loaderId) return;
  navigation.loaderId = loaderId || randomId();
  emit('browsingContext.navigationStarted',
       navigationEvent(contextId, navigation.loaderId, navigation.url));
}

// The new document replaced the old one.
function navigationCommitted(contextId, loaderId, url) {
  if (!navigations[contextId]) beginNavigation(contextId, url, false);
  navigationNamed(contextId, loaderId);
  delete navigations[contextId];
  emit('browsingContext.navigationCommitted',
       navigationEvent(contextId, loaderId, url));
}

// The browser gave up the navigation a command asked for; one a later
// navigation aborted is told already.
function navigationFailed(contextId, navigation, loaderId) {
  if (navigations[contextId] !== navigation) return;
  delete navigations[contextId];
  announceNavigation(contextId, navigation, loaderId);
  emit('browsingContext.navigationFailed',
       navigationEvent(contextId, navigation.loaderId, navigation.url));
}

// A context that is gone has nothing under way.
function forgetNavigation(contextId) {
  delete navigations[contextId];
}

// A navigation to a fragment of the current document happened: when it is
// the one a command asked for, that navigation is done and the id it
// answers is this one's; otherwise it is a navigation of its own (a link
// to "#x", location.hash). Nothing under way is aborted by it.
function fragmentNavigated(contextId, url) {
  var current = navigations[contextId];
  if (current && current.byCommand && !current.loaderId && current.url === url) {
    delete navigations[contextId];
    current.fragment = randomId();
    return current.fragment;
  }
  return randomId();
}

// The navigation under way in a context turned into a download (its
// answer was an attachment): it is over, neither committed nor failed,
// and the download's events name it. Answers its id, or null when nothing
// was under way (a link that asked to be downloaded).
function navigationDownloaded(contextId) {
  var current = navigations[contextId];
  if (!current) return null;
  delete navigations[contextId];
  announceNavigation(contextId, current, null);
  current.downloaded = true;
  if (current.onDownload) current.onDownload();
  return current.loaderId;
}

// `navigation` is over without any event of its own.
function forgetNavigationOf(contextId, navigation) {
  if (navigations[contextId] === navigation) delete navigations[contextId];
}

// The browser shows an error page where a navigation's document was to be:
// the navigation has failed (told once it has been told started).
function navigationUnreachable(contextId, loaderId, url) {
  if (!navigations[contextId]) beginNavigation(contextId, url, false);
  var current = navigations[contextId];
  navigationNamed(contextId, loaderId);
  navigationFailed(contextId, current, loaderId);
}
