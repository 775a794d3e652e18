// The permissions module: a permission's state for an origin.

var PERMISSIONS_COMMANDS = {
  'permissions.setPermission': function (params) {
    var descriptor = requireObject(params, 'descriptor');
    var name = requireString(descriptor, 'name');
    var state = requireEnum(params, 'state', ['granted', 'denied', 'prompt']);
    var origin = requireString(params, 'origin');
    var userContext = requireString(params, 'userContext', {optional: true});
    if (userContext !== undefined) requireUserContext(userContext);
    var request = {permission: {name: name}, setting: state, origin: origin};
    var browserContextId = browserContextOf(userContext || 'default');
    if (browserContextId !== undefined) {
      request.browserContextId = browserContextId;
    }
    return sendForReply('Browser.setPermission', request).then(function (reply) {
      if (reply.error) throw invalidArgument(reply.error.message || '');
      return {};
    });
  }
};
