'use strict';
// A document loads each of its scripts, stylesheets and images once: a
// second element asking for a URL the document already loaded (or is
// loading) as the same kind of resource takes that answer from the memory
// cache, whatever the answer's cache headers say, as a desktop browser
// does. The protocol reports such a load as a request served from the cache
// that came over no connection and touched no disk cache. Frames load their
// own documents, and a load with the cache bypassed (cache disabled, a hard
// reload) goes to the network each time.

const SHARED_TYPES = new Set(['Script', 'Stylesheet', 'Image']);

// document -> Map("type url" -> promise of the first load's answer).
const loadsOf = new WeakMap();

function keyOf(type, url) {
  return `${type} ${url.split('#')[0]}`;
}

function loadsFor(document) {
  let loads = loadsOf.get(document);
  if (!loads) {
    loads = new Map();
    loadsOf.set(document, loads);
  }
  return loads;
}

// The load of `url` for an element of `document`: the first is `fetch()`'s,
// later ones share its answer and report it through `observer` (a
// loadObserver of their own): those that waited on a first load that failed
// fail as it did, and a load after the failure fetches again.
function loadOnce(document, type, url, { bypass, observer, accept }, fetch) {
  if (!document || bypass || !SHARED_TYPES.has(type)) return fetch();
  const loads = loadsFor(document);
  const key = keyOf(type, url);
  const first = loads.get(key);
  if (!first) {
    const fetched = fetch();
    loads.set(key, fetched);
    fetched.then((answer) => { if (answer.error && loads.get(key) === fetched) loads.delete(key); });
    return fetched;
  }
  observer.willSend(url, 'GET', { Accept: accept || '*/*' });
  return first.then((answer) => {
    if (answer.error) observer.failed(answer.error);
    else observer.responded(answer.url || url, { ...answer, cache: 'memory' }, { final: true });
    return answer;
  });
}

module.exports = { loadOnce };
