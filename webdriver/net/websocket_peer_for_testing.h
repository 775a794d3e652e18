// A WebSocket peer for the channel tests, run with node and the npm "ws"
// package.

#ifndef WEBDRIVER_NET_WEBSOCKET_PEER_FOR_TESTING_H_
#define WEBDRIVER_NET_WEBSOCKET_PEER_FOR_TESTING_H_

namespace webdriver {

// A WebSocket peer on an OS-chosen port. It echoes every text message,
// answers a few commands with messages of known shapes, and in "refuse"
// mode answers the upgrade with a plain 200. In "silent" mode it never
// answers an upgrade, in "silent-first" mode only the first one. In "cued"
// mode it holds every upgrade, printing "upgrade" for each, and answers the
// latest one when its standard input reads "answer", printing "answered"
// once the answer is handed to the system. It prints its port first.
inline constexpr char kWebSocketPeerScript[] = R"JS(
const http = require('http');
const { WebSocketServer } = require('ws');
const mode = process.argv[1];
const server = http.createServer((req, res) => { res.end('plain'); });
if (mode !== 'refuse') {
  const wss = new WebSocketServer({ noServer: true });
  const held = [];
  if (mode === 'cued') {
    require('readline').createInterface({ input: process.stdin })
        .on('line', (line) => {
          if (line !== 'answer' || held.length === 0) return;
          const { request, socket, head } = held.pop();
          wss.handleUpgrade(request, socket, head, () => {
            socket.write('', () => console.log('answered'));
          });
        });
  }
  server.on('upgrade', (request, socket, head) => {
    if (mode === 'cued') {
      socket.on('error', () => {});
      held.push({ request, socket, head });
      console.log('upgrade');
      return;
    }
    if (mode === 'silent' || (mode === 'silent-first' && held.length === 0)) {
      held.push(socket);
      return;
    }
    wss.handleUpgrade(request, socket, head,
                      (ws) => wss.emit('connection', ws, request));
  });
  wss.on('connection', (ws, request) => {
    ws.on('message', (data, isBinary) => {
      const text = data.toString();
      if (text === 'path') {
        ws.send(request.url + ' ' + request.headers.host);
      } else if (text === 'send126') {
        ws.send('a'.repeat(126));
      } else if (text === 'send65536') {
        ws.send('b'.repeat(65536));
      } else if (text === 'fragments') {
        ws.send(Buffer.from([1, 2, 3]), { binary: true });
        ws.send('{"method":"frag', { fin: false });
        ws.ping();
        ws.send('mented","params":{}}', { fin: true });
      } else if (text === 'replies') {
        ws.send('{"id":-3,"result":{}}');
        ws.send('{"id":"x","result":{}}');
        ws.send('not json');
        ws.send('{"id":7,"result":{}}');
      } else if (text.startsWith('size:')) {
        ws.send('c'.repeat(Number(text.slice(5))));
      } else if (text === 'three-fragments') {
        ws.send('d'.repeat(600), { fin: false });
        ws.send('d'.repeat(600), { fin: false });
        ws.send('d'.repeat(600), { fin: true });
      } else if (text === 'close') {
        ws.close();
        setTimeout(() => ws.terminate(), 100);
      } else {
        ws.send('echo:' + text.length + ':' + text);
      }
    });
  });
}
server.listen(0, '127.0.0.1', () => {
  console.log(server.address().port);
});
)JS";

}  // namespace webdriver

#endif  // WEBDRIVER_NET_WEBSOCKET_PEER_FOR_TESTING_H_
