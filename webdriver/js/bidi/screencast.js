// Screencasts: the standard's recording is a file the remote end writes.
// The mapper runs in a page and has no files to write: it asks the page's
// browser for its frames (PNG images) and hands each to the server on the
// "/screencast" channel; the server writes the recording, when it stops,
// as an animated PNG in the directory it named at the session's start.

var SCREENCAST_CHANNEL = '/screencast';
var SCREENCAST_TYPE = 'image/apng';

// Recordings under way: screencast id -> {context, sessionId, path,
// frames}.
var screencasts = Object.create(null);

function unsupported(message) {
  return bidiError('unsupported operation', message);
}

// The browser's frame size limits for the video constraints asked for;
// the frame rate is the browser's own.
function readMediaConstraints(params) {
  var video = requireObject(params, 'video', {optional: true});
  var limits = {};
  if (!video) return limits;
  ['width', 'height', 'frameRate'].forEach(function (name) {
    var value = requireInteger(video, name,
                               {optional: true, min: 0, max: MAX_SAFE});
    if (value && name === 'width') limits.maxWidth = value;
    if (value && name === 'height') limits.maxHeight = value;
  });
  return limits;
}

function screencastOfSession(sessionId) {
  for (var id in screencasts) {
    if (screencasts[id].sessionId === sessionId) return id;
  }
  return null;
}

function tellRecorder(method, params) {
  window.sendBidiResponse(JSON.stringify({'talv:channel': SCREENCAST_CHANNEL,
                                          method: method, params: params}));
}

// A frame of a recording: acknowledged, so that the browser paints the
// next, and handed to the server.
function screencastFrame(params, sessionId) {
  var id = screencastOfSession(sessionId);
  if (!id) return;
  send('Page.screencastFrameAck', {sessionId: params.sessionId}, sessionId)
      .catch(function () {});
  screencasts[id].frames++;
  var metadata = params.metadata || {};
  tellRecorder('frame', {screencast: id, data: params.data || '',
                         timestamp: typeof metadata.timestamp === 'number' ?
                             metadata.timestamp : Date.now() / 1000});
}

// Whether the browser's event was a screencast's (then handled).
function onScreencastEvent(method, params, sessionId) {
  if (method !== 'Page.screencastFrame') return false;
  screencastFrame(params, sessionId);
  return true;
}

var SCREENCAST_COMMANDS = {
  'browsingContext.startScreencast': function (params) {
    var context = requireTopLevel(params);
    var type = requireString(params, 'mimeType', {optional: true});
    var request = readMediaConstraints(params);
    var audio = requireBoolean(params, 'audio', {optional: true});
    if (type !== undefined && type !== SCREENCAST_TYPE) {
      throw unsupported('Screencasts are recorded as ' + SCREENCAST_TYPE +
                        ' only');
    }
    if (audio) throw unsupported('Screencasts record no audio');
    if (!session.screencastDirectory) {
      throw unsupported('The server takes no screencasts');
    }
    if (screencastOfSession(context.sessionId)) {
      throw unsupported('The context is being recorded already');
    }
    var id = randomId();
    var path = session.screencastDirectory + '/screencast-' + id + '.png';
    screencasts[id] = {context: context.id, sessionId: context.sessionId,
                       path: path, frames: 0};
    request.format = 'png';
    return send('Page.startScreencast', request, context.sessionId)
        .then(function () {
          return {screencast: id, path: path};
        }, function (e) {
          delete screencasts[id];
          throw e;
        });
  },
  'browsingContext.stopScreencast': function (params) {
    var id = requireString(params, 'screencast');
    var cast = screencasts[id];
    if (!cast) {
      throw bidiError('no such screencast', 'Screencast ' + id + ' not found');
    }
    delete screencasts[id];
    // A page closed meanwhile has stopped already.
    return send('Page.stopScreencast', {}, cast.sessionId)
        .catch(function () {})
        .then(function () {
          tellRecorder('stop', {screencast: id});
          var result = {path: cast.path};
          if (!cast.frames) result.error = 'The recording has no frames';
          return result;
        });
  }
};

// The session's end stops its recordings; their files are written.
function stopAllScreencasts() {
  return Promise.all(Object.keys(screencasts).map(function (id) {
    return SCREENCAST_COMMANDS['browsingContext.stopScreencast'](
        {screencast: id});
  }));
}
