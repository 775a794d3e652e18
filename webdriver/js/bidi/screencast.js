// Screencasts: the standard's recording is a file the remote end writes.
// The mapper runs in a page and has no files to write, so every
// recording is refused as one it cannot make ("unsupported operation", as
// the standard answers a remote end unable to record), once the
// parameters are checked; with no recording ever made, none can be
// stopped.

function readMediaConstraints(params) {
  var video = requireObject(params, 'video', {optional: true});
  if (!video) return;
  ['width', 'height', 'frameRate'].forEach(function (name) {
    requireInteger(video, name, {optional: true, min: 0, max: MAX_SAFE});
  });
}

var SCREENCAST_COMMANDS = {
  'browsingContext.startScreencast': function (params) {
    requireTopLevel(params);
    requireString(params, 'mimeType', {optional: true});
    readMediaConstraints(params);
    requireBoolean(params, 'audio', {optional: true});
    throw bidiError('unsupported operation',
                    'Recording a screencast is not supported');
  },
  'browsingContext.stopScreencast': function (params) {
    var id = requireString(params, 'screencast');
    throw bidiError('no such screencast', 'Screencast ' + id + ' not found');
  }
};
