// Tests only: node's http2 module on loopback over TLS (ALPN h2, extended
// CONNECT enabled) as a server of WebSocket extended CONNECTs, and an
// HTTP/2 session to it that trusts the test CA which signed its
// certificate.
//
// On a WebSocket stream npm ws frames the messages: it checks that every
// client frame is masked and well formed, runs the closing handshake and,
// on "/deflate", permessage-deflate (it answers with
// "client_max_window_bits=15"). It echoes each message as it came (text or
// binary); the text "end" makes it close with 1000 "last words" and
// "reset" makes it cancel the stream. A requested sub-protocol is accepted
// (the first one). By path: "/reset" cancels before answering, "/missing"
// answers 404, and "/raw" answers 200 and echoes the stream's bytes as
// they are ("end" ends the stream after "last words", "reset" cancels it),
// for tests of the transport under the frames. It prints its port, then
// "headers" and the request's header names for every stream, "close
// <code> <reason>" for a client's close frame, "error <text>" for a client
// frame that ws refuses and "goaway <code> <debug data>" for a client's
// GOAWAY.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_PEER_FOR_TESTING_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_PEER_FOR_TESTING_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/run_loop.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/tls_peer_test_util.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "net/ssl/ssl_client_socket.h"

namespace net::test {

inline constexpr char kHttp2WebSocketPeer[] = R"JS(
const fs = require('fs');
const http2 = require('http2');
const path = require('path');
const { WebSocket } = require('ws');
// ws's own extension code, which its package does not export by name.
const wsDir = path.dirname(require.resolve('ws'));
const PerMessageDeflate = require(path.join(wsDir, 'lib', 'permessage-deflate.js'));
const extension = require(path.join(wsDir, 'lib', 'extension.js'));

const certs = process.argv[1];
const server = http2.createSecureServer({
  key: fs.readFileSync(path.join(certs, 'leaf.key')),
  cert: fs.readFileSync(path.join(certs, 'valid.crt')),
  settings: { enableConnectProtocol: true },
});

function rawEcho(stream) {
  stream.on('data', (data) => {
    const text = data.toString();
    if (text === 'end') {
      stream.end('last words');
    } else if (text === 'reset') {
      stream.close(http2.constants.NGHTTP2_CANCEL);
    } else {
      stream.write(data);
    }
  });
}

function frameEcho(stream, extensions) {
  const ws = new WebSocket(null, undefined, { autoPong: true });
  ws._extensions = extensions;
  ws.setSocket(stream, Buffer.alloc(0), { maxPayload: 100 * 1024 * 1024 });
  ws.on('message', (data, binary) => {
    if (!binary && data.toString() === 'end') {
      ws.close(1000, 'last words');
    } else if (!binary && data.toString() === 'reset') {
      stream.close(http2.constants.NGHTTP2_CANCEL);
    } else {
      ws.send(data, { binary });
    }
  });
  ws.on('error', (e) => console.log('error ' + e.message));
  // As soon as the client's close frame is read (the stream itself closes
  // only when the client ends its side).
  ws._receiver.on('conclude', (code, reason) =>
      console.log('close ' + code + ' ' + reason));
}

// A GOAWAY from the client, with its error code and debug data.
server.on('session', (session) =>
    session.on('goaway', (code, last, data) =>
        console.log('goaway ' + code + ' ' + (data ? data.toString() : ''))));

server.on('stream', (stream, headers) => {
  console.log('headers ' + Object.keys(headers).join(' '));
  stream.on('error', () => {});
  const where = headers[':path'];
  if (where === '/reset') {
    stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
    return;
  }
  if (headers[':method'] !== 'CONNECT' || headers[':protocol'] !== 'websocket') {
    stream.respond({ ':status': 400 });
    stream.end();
    return;
  }
  if (where === '/missing') {
    stream.respond({ ':status': 404 });
    stream.end();
    return;
  }
  const answer = { ':status': 200 };
  const extensions = {};
  const offer = headers['sec-websocket-extensions'];
  if (where === '/deflate' && offer) {
    const offers = extension.parse(offer);
    const name = PerMessageDeflate.extensionName;
    if (offers[name]) {
      const deflate = new PerMessageDeflate({ clientMaxWindowBits: 15 }, true, 0);
      const accepted = deflate.accept(offers[name]);
      extensions[name] = deflate;
      answer['sec-websocket-extensions'] = extension.format({ [name]: [accepted] });
    }
  }
  const protocols = headers['sec-websocket-protocol'];
  if (protocols) answer['sec-websocket-protocol'] = protocols.split(',')[0].trim();
  stream.respond(answer);
  if (where === '/raw') {
    rawEcho(stream);
  } else {
    frameEcho(stream, extensions);
  }
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
setTimeout(() => process.exit(2), 120000);
)JS";

// The TLS socket under the session, recording the traffic annotation that
// each write carries.
class AnnotationRecordingSocket : public StreamSocket {
 public:
  AnnotationRecordingSocket(std::unique_ptr<StreamSocket> inner,
                            std::vector<int32_t>* annotations)
      : inner_(std::move(inner)), annotations_(annotations) {}

  int Read(NetBuffer* buf, int buf_len,
           NetCompletionCallback callback) override {
    return inner_->Read(buf, buf_len, std::move(callback));
  }
  int ReadWhenReady(NetBuffer* buf, int buf_len,
                    NetCompletionCallback callback) override {
    return inner_->ReadWhenReady(buf, buf_len, std::move(callback));
  }
  int CancelReadWhenReady() override { return inner_->CancelReadWhenReady(); }
  int Write(NetBuffer* buf, int buf_len, NetCompletionCallback callback,
            const TrafficAnnotation& traffic_annotation) override {
    annotations_->push_back(traffic_annotation.unique_id_hash_code);
    return inner_->Write(buf, buf_len, std::move(callback), traffic_annotation);
  }
  int SetReceiveBufferSize(int32_t size) override {
    return inner_->SetReceiveBufferSize(size);
  }
  int SetSendBufferSize(int32_t size) override {
    return inner_->SetSendBufferSize(size);
  }
  int Connect(NetCompletionCallback callback) override {
    return inner_->Connect(std::move(callback));
  }
  int ConfirmReady(NetCompletionCallback callback) override {
    return inner_->ConfirmReady(std::move(callback));
  }
  void Disconnect() override { inner_->Disconnect(); }
  bool IsConnected() const override { return inner_->IsConnected(); }
  bool IsConnectedAndNoData() const override {
    return inner_->IsConnectedAndNoData();
  }
  int GetPeerAddress(IPEndPoint* address) const override {
    return inner_->GetPeerAddress(address);
  }
  int GetLocalAddress(IPEndPoint* address) const override {
    return inner_->GetLocalAddress(address);
  }
  const SourcedNetLog& GetNetLog() const override { return inner_->GetNetLog(); }
  bool WasUsed() const override { return inner_->WasUsed(); }
  int NegotiatedProtocol() const override { return inner_->NegotiatedProtocol(); }
  std::optional<std::string> NegotiatedAppSettings() const override {
    return inner_->NegotiatedAppSettings();
  }
  bool GetTlsInfo(SSLInfo* info) override { return inner_->GetTlsInfo(info); }
  void TlsCertRequestInfo(SSLCertRequestInfo* record) override {
    inner_->TlsCertRequestInfo(record);
  }
  int64_t TotalReceivedBytes() const override {
    return inner_->TotalReceivedBytes();
  }
  void ApplyTag(const SocketTag& tag) override { inner_->ApplyTag(tag); }

 private:
  const std::unique_ptr<StreamSocket> inner_;
  std::vector<int32_t>* const annotations_;
};

// Destroys the session once it has drained.
class Http2PeerSessionOwner : public SpdySessionOwner {
 public:
  void MakeSessionUnavailable(base::WeakHandle<SpdySession>) override {}
  void RemoveUnavailableSession(base::WeakHandle<SpdySession>) override {
    session.reset();
  }
  std::unique_ptr<SpdySession> session;
};

// The peer with its certificates, and one HTTP/2 session to it over TLS.
// The verifier runs on the thread pool, which the peer starts for the test
// and stops at its end.
class Http2WebSocketPeer {
 public:
  Http2WebSocketPeer() = default;
  Http2WebSocketPeer(const Http2WebSocketPeer&) = delete;
  Http2WebSocketPeer& operator=(const Http2WebSocketPeer&) = delete;
  ~Http2WebSocketPeer() {
    owner.session.reset();
    tls_context_.reset();
    verifier_.reset();
    if (started_pool_ && base::ThreadPool::Get()) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
      base::ThreadPool::SetInstance(nullptr);
    }
  }

  // Starts the peer and a session to it; the port, or 0 on failure.
  int32_t Start(NetLog* net_log) {
    if (!base::ThreadPool::Get()) {
      base::ThreadPool::CreateAndStartInstance("Http2WebSocketPeer");
      started_pool_ = true;
    }
    if (!dir_.CreateUniqueTempDir("ws-h2-peer")) return 0;
    MakeTestCertificatesAndVerifier(dir_.GetPath(), &verifier_);
    if (!verifier_) return 0;
    tls_context_ = std::make_unique<SSLClientContext>(
        nullptr, verifier_.get(), &security_state_, &session_cache_);
    const std::string certs = dir_.GetPath().Append("certs").value();
    if (!process.Start({"node", "-e", kHttp2WebSocketPeer, certs})) return 0;
    std::optional<std::string> line =
        process.ReadLine(base::TimeDelta::FromSeconds(30));
    int32_t port = 0;
    if (!line || !base::ParseDecimalInt32(*line, &port)) return 0;
    auto tcp = std::make_unique<TcpClientSocket>(
        EndpointList(Loopback(static_cast<uint16_t>(port))), net_log,
        NetLogSource());
    TestCompletionCallback connected;
    if (connected.GetResult(tcp->Connect(connected.callback())) != OK) return 0;
    SSLConfig tls_config;
    tls_config.alpn_protos = {NextProto::kProtoHTTP2};
    std::unique_ptr<SSLClientSocket> tls = CreateTlsClientSocket(
        tls_context_.get(), std::move(tcp),
        HostAndPort("127.0.0.1", static_cast<uint16_t>(port)), tls_config);
    TestCompletionCallback handshake;
    if (handshake.GetResult(tls->Connect(handshake.callback())) != OK) return 0;
    if (tls->NegotiatedProtocol() != static_cast<int>(NextProto::kProtoHTTP2))
      return 0;
    SpdySessionParams params;
    params.host_port = "127.0.0.1:" + std::to_string(port);
    params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                               {SETTINGS_ENABLE_PUSH, 0},
                               {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                               {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
    params.net_log = net_log;
    params.transport_security_state = &security_state_;
    owner.session = std::make_unique<SpdySession>(params);
    owner.session->InitWithSocket(
        std::make_unique<AnnotationRecordingSocket>(std::move(tls),
                                                    &write_annotations),
        &owner);
    return port;
  }

  // The peer's next line that starts with `prefix` (30 s at most).
  std::optional<std::string> NextLine(const std::string& prefix) {
    for (;;) {
      std::optional<std::string> line =
          process.ReadLine(base::TimeDelta::FromSeconds(30));
      if (!line || line->starts_with(prefix)) return line;
    }
  }

  base::PeerProcessForTesting process;
  // The traffic annotation of every write of the session, in order.
  std::vector<int32_t> write_annotations;
  Http2PeerSessionOwner owner;

 private:
  bool started_pool_ = false;
  base::ScopedTempDir dir_;
  std::unique_ptr<CertVerifier> verifier_;
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  std::unique_ptr<SSLClientContext> tls_context_;
};

}  // namespace net::test

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_PEER_FOR_TESTING_H_
