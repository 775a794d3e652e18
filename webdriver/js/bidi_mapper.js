// The BiDi mapper: runs in a hidden page of the browser, takes WebDriver
// BiDi commands from the server and carries them out with debugging-protocol
// commands of its own.
//
// What the page offers it:
// - window.vdp: the browser's debugging protocol. vdp.send(text) sends one
//   command {id, method, params, sessionId}; the browser calls
//   vdp.onmessage(text) with every reply {id, result | error, sessionId}
//   and every event {method, params, sessionId} of this connection.
// - window.sendBidiResponse(text): answers and events for the server.
// - window.sendDebugMessage(text): present only when the server logs
//   verbosely.
// What it offers the server:
// - window.runMapperInstance(ownTargetId): starts; resolves when ready.
// - window.onBidiMessage(text): one BiDi command, whose "talv:channel" comes
//   back on its answer.
// - On the channel "/vdp", the command "talv:vdp.sendCommand" {method,
//   session?, params?} passes one debugging-protocol command through; its
//   answer is the browser's reply {id, session?, result | error}. Events of
//   every session that passed-through commands went to (the browser-wide one
//   when a command had no session) come back as "talv:vdp.event" {method,
//   session?, params}, all on the channel "/vdp".
(function () {
  'use strict';

  var CHANNEL = 'talv:channel';
  var VDP_CHANNEL = '/vdp';
  var VDP_SEND_COMMAND = 'talv:vdp.sendCommand';
  var VDP_EVENT = 'talv:vdp.event';
  var vdp = null;
  var ownTargetId = '';
  var nextCommandId = 1;
  var pendingCommands = {};
  var contexts = {};  // target id -> {sessionId, url, loaderId, waiters}
  var session = null;  // {id, subscriptions: [{id, events, contexts, channel}]}
  // Sessions that passed-through commands were sent to, '' for the
  // browser-wide one: their events go back on the "/vdp" channel.
  var tunnelSessions = Object.create(null);

  //#include "bidi/protocol.js"

  //#include "bidi/params.js"

  //#include "bidi/tunnel.js"

  //#include "bidi/contexts.js"

  //#include "bidi/navigations.js"

  //#include "bidi/workers.js"

  //#include "bidi/frame_targets.js"

  //#include "bidi/events.js"

  //#include "bidi/log_entries.js"

  //#include "bidi/remote_values.js"

  //#include "bidi/subscribe_steps.js"

  //#include "bidi/session_module.js"

  //#include "bidi/configurations.js"

  //#include "bidi/browsing_context_module.js"

  //#include "bidi/print_frames.js"

  //#include "bidi/screencast.js"

  //#include "bidi/locate_nodes.js"

  //#include "bidi/script_module.js"

  //#include "bidi/storage_module.js"

  //#include "bidi/permissions_module.js"

  //#include "bidi/browser_module.js"

  //#include "bidi/downloads.js"

  //#include "bidi/file_dialogs.js"

  //#include "bidi/input_params.js"

  //#include "bidi/input_module.js"

  //#include "bidi/network_module.js"

  //#include "bidi/network_auth.js"

  //#include "bidi/network_cache.js"

  //#include "bidi/network_collectors.js"

  //#include "bidi/network_extra_headers.js"

  //#include "bidi/emulation_module.js"

  //#include "bidi/web_extension_module.js"

  // Every command the mapper serves, by method.
  var COMMANDS = Object.assign({}, SESSION_COMMANDS, BROWSER_COMMANDS,
                               BROWSING_CONTEXT_COMMANDS, SCREENCAST_COMMANDS,
                               LOCATE_NODES_COMMANDS, SCRIPT_COMMANDS,
                               INPUT_COMMANDS, STORAGE_COMMANDS,
                               PERMISSIONS_COMMANDS, NETWORK_COMMANDS,
                               NETWORK_CACHE_COMMANDS,
                               NETWORK_COLLECTOR_COMMANDS,
                               NETWORK_HEADER_COMMANDS, EMULATION_COMMANDS,
                               WEB_EXTENSION_COMMANDS);

  //#include "bidi/dispatch.js"
})();
