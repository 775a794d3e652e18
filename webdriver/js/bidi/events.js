// Events to the channels whose subscriptions name them.

function emit(eventName, params) {
  if (!session) return;
  var module = eventName.split('.')[0];
  var channels = [];
  session.subscriptions.forEach(function (subscription) {
    if ((subscription.events.indexOf(eventName) !== -1 ||
         subscription.events.indexOf(module) !== -1) &&
        channels.indexOf(subscription.channel) === -1) {
      channels.push(subscription.channel);
    }
  });
  channels.forEach(function (channel) {
    var message = {type: 'event', method: eventName, params: params};
    if (channel !== undefined) message[CHANNEL] = channel;
    window.sendBidiResponse(JSON.stringify(message));
  });
}
