// File dialogs: while a subscription covers input.fileDialogOpened for a
// page, the page's file choosers are intercepted (the browser tells of
// them instead of showing them), and each becomes that event. The
// session's prompt handler for "file" (else its default) decides whether
// a dialog is then dismissed: any handler but "ignore" dismisses it,
// accepting too, as there is no file to accept; the browser cancels it and
// the page hears the cancel a closed dialog fires. Dismissing needs the
// interception, subscribed or not.

var FILE_DIALOG_EVENT = 'input.fileDialogOpened';

// Page id -> how its file choosers are intercepted now: absent when they
// are not, else 'cancel' or 'keep'.
var fileDialogsIntercepted = Object.create(null);

// Whether the session's prompt handler dismisses file dialogs.
function fileDialogsDismissed() {
  if (!session) return false;
  var handlers = session.promptHandlers;
  var handler = handlers.file || handlers['default'];
  return !!handler && handler !== 'ignore';
}

function fileDialogsWanted(pageId) {
  if (!session || !contexts[pageId]) return false;
  var userContext = contexts[pageId].userContext;
  return session.subscriptions.some(function (subscription) {
    return subscriptionCovers(subscription, FILE_DIALOG_EVENT, pageId,
                              userContext);
  });
}

// How a page's file choosers are to be intercepted now: undefined (not at
// all), 'cancel' or 'keep'.
function fileDialogInterception(pageId) {
  var cancel = fileDialogsDismissed();
  if (!cancel && !fileDialogsWanted(pageId)) return undefined;
  return cancel ? 'cancel' : 'keep';
}

// Asks the browser to intercept a page's file choosers (cancelling them or
// not), or to stop, when the session now wants otherwise.
function syncFileDialogs(pageId) {
  var context = contexts[pageId];
  if (!context || !context.sessionId) return Promise.resolve();
  var wanted = fileDialogInterception(pageId);
  if (fileDialogsIntercepted[pageId] === wanted) return Promise.resolve();
  if (wanted === undefined) delete fileDialogsIntercepted[pageId];
  else fileDialogsIntercepted[pageId] = wanted;
  var sent = send('Page.setInterceptFileChooserDialog',
                  {enabled: wanted !== undefined, cancel: wanted === 'cancel'},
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
