// File dialogs: while a subscription covers input.fileDialogOpened for a
// page, the page's file choosers are intercepted (the browser tells of
// them instead of showing them: the dialog is dismissed), and each becomes
// that event.

var FILE_DIALOG_EVENT = 'input.fileDialogOpened';

// Page id -> whether its file choosers are intercepted now.
var fileDialogsIntercepted = Object.create(null);

function fileDialogsWanted(pageId) {
  if (!session || !contexts[pageId]) return false;
  var userContext = contexts[pageId].userContext;
  return session.subscriptions.some(function (subscription) {
    return subscriptionCovers(subscription, FILE_DIALOG_EVENT, pageId,
                              userContext);
  });
}

// Asks the browser to intercept a page's file choosers, or to stop, when
// the subscriptions now want otherwise.
function syncFileDialogs(pageId) {
  var context = contexts[pageId];
  if (!context || !context.sessionId) return Promise.resolve();
  var wanted = fileDialogsWanted(pageId);
  if (!!fileDialogsIntercepted[pageId] === wanted) return Promise.resolve();
  fileDialogsIntercepted[pageId] = wanted;
  var sent = send('Page.setInterceptFileChooserDialog', {enabled: wanted},
                  context.sessionId).catch(function (e) {
    delete fileDialogsIntercepted[pageId];
    debug('cannot intercept file choosers of ' + pageId + ': ' + e.message);
  });
  // A page stopped in a prompt may answer only once the prompt is: the
  // subscription does not wait for it.
  return context.dialog ? null : sent;
}

// After a change of the subscriptions (or the session's end).
function syncAllFileDialogs() {
  Object.keys(fileDialogsIntercepted).forEach(function (id) {
    if (!contexts[id]) delete fileDialogsIntercepted[id];
  });
  return Promise.all(Object.keys(contexts).map(syncFileDialogs));
}

function fileDialogOpened(params, sessionId) {
  var page = contextOfSession(sessionId);
  var context = params.frameId || page;
  if (!page || !isKnownContext(context)) return;
  var info = {context: context, userContext: userContextOf(context),
              multiple: params.mode === 'selectMultiple'};
  if (typeof params.backendNodeId === 'number') {
    info.element = {sharedId: sharedIdOf(context, loaderOf(context),
                                         params.backendNodeId)};
  }
  emit(FILE_DIALOG_EVENT, info);
}

// Whether the browser's event was a file chooser's (then handled).
function onFileDialogEvent(method, params, sessionId) {
  if (method !== 'Page.fileChooserOpened') return false;
  fileDialogOpened(params, sessionId);
  return true;
}
