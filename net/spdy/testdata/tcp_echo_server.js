// A TCP echo server on 127.0.0.1; argument: the port.
'use strict';
require('net').createServer((socket) => socket.pipe(socket))
    .listen(Number(process.argv[2]), '127.0.0.1');
