// The webExtension module: extensions installed from a directory and
// uninstalled by the id the browser gave them. The browser loads only
// unpacked directories: the server unpacks archives and base64 packages
// into one before the command reaches the mapper.

// The browser's answer when it was not started with extension debugging
// (or the mapper's connection lacks the browser's permissions), or it has
// no extensions at all.
function cannotInstall(error) {
  return error.code === -32601 || /not available/i.test(error.message || '');
}

var WEB_EXTENSION_COMMANDS = {
  'webExtension.install': function (params) {
    var data = requireObject(params, 'extensionData');
    var type = requireEnum(data, 'type', ['path', 'archivePath', 'base64']);
    if (type === 'base64') requireString(data, 'value');
    var path = requireString(data, 'path', {optional: type === 'base64'});
    if (type !== 'path') {
      throw bidiError('unsupported operation', 'The browser loads only ' +
                      'unpacked extensions, not ' + type);
    }
    return sendForReply('Extensions.loadUnpacked', {path: path})
        .then(function (reply) {
          if (reply.error && cannotInstall(reply.error)) {
            throw bidiError('unsupported operation', 'The browser installs ' +
                            'no extensions: ' + reply.error.message);
          }
          if (reply.error || !reply.result || !reply.result.id) {
            throw bidiError('invalid web extension', reply.error ?
                            reply.error.message : 'The browser gave no id');
          }
          return {extension: reply.result.id};
        });
  },
  'webExtension.uninstall': function (params) {
    var id = requireString(params, 'extension');
    return sendForReply('Extensions.uninstall', {id: id})
        .then(function (reply) {
          if (reply.error) {
            throw bidiError('no such web extension', reply.error.message ||
                            'Extension ' + id + ' not found');
          }
          return {};
        });
  }
};
