// Downloads as the standard's events tell them: the browser reports each
// download's start (Browser.downloadWillBegin) and its progress until it
// is completed or canceled (Browser.downloadProgress).

// The browser's download guid -> {download, context, navigation, url,
// userContext}.
var downloadsUnderWay = Object.create(null);

function downloadInfo(entry) {
  return {context: entry.context, navigation: entry.navigation,
          timestamp: Date.now(), url: entry.url,
          userContext: entry.userContext};
}

function downloadBegan(params) {
  var context = params.frameId;
  if (!context || !isKnownContext(context)) return;
  // A download of the context while a navigation of it is under way is
  // that navigation's answer.
  var entry = {download: randomId(), context: context,
               navigation: navigationDownloaded(context),
               url: params.url || '', userContext: userContextOf(context)};
  downloadsUnderWay[params.guid] = entry;
  var info = downloadInfo(entry);
  info.download = entry.download;
  info.suggestedFilename = params.suggestedFilename || '';
  emit('browsingContext.downloadWillBegin', info);
}

function downloadProgressed(params) {
  var entry = downloadsUnderWay[params.guid];
  if (!entry || (params.state !== 'completed' &&
                 params.state !== 'canceled')) {
    return;
  }
  delete downloadsUnderWay[params.guid];
  var info = downloadInfo(entry);
  info.download = entry.download;
  if (params.state === 'completed') {
    info.status = 'complete';
    info.filepath = typeof params.filePath === 'string' ? params.filePath :
        null;
  } else {
    info.status = 'canceled';
  }
  // The context may be gone by now: its user context still decides.
  emit('browsingContext.downloadEnd', info,
       {context: entry.context, userContext: entry.userContext});
}

// Whether the browser's event was one of downloads (then handled).
function onDownloadEvent(method, params) {
  if (method === 'Browser.downloadWillBegin') {
    downloadBegan(params);
    return true;
  }
  if (method === 'Browser.downloadProgress') {
    downloadProgressed(params);
    return true;
  }
  return false;
}
