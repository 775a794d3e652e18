// An HTTP/3 server of the tests, on a free UDP port of 127.0.0.1, for what
// no packaged server offers: extended CONNECT for CONNECT-UDP and
// WebTransport, HTTP/3 datagrams and WebTransport streams. QUIC is ngtcp2
// (server side) with BoringSSL's QUIC API, request headers go through
// nghttp3; the frames nghttp3 does not know are handled here: the SETTINGS
// frame gains SETTINGS_H3_DATAGRAM and SETTINGS_ENABLE_WEBTRANSPORT (and
// is followed by the control frames a test asks for, ORIGIN among them),
// datagrams are DATAGRAM frames behind the quarter stream id, and
// WebTransport streams (0x41, 0x54) and capsules are read and written
// directly. It serves one connection at a time on a thread of its own.
//
// What it answers:
// The client's SETTINGS are read off its control stream: without
// SETTINGS_H3_DATAGRAM no datagram is answered, and without
// SETTINGS_ENABLE_WEBTRANSPORT a WebTransport CONNECT gets 400.
// - CONNECT with ":protocol" "connect-udp": 200 with "capsule-protocol"
//   "?1" (path "/refuse": 403). Each datagram of context id 0 is answered
//   by two: one of context id 1, then one of context 0 with "echo:" before
//   the payload; unless the tunnel's target was given to ForwardUdp, which
//   makes the server a proxy: each payload goes to that port of 127.0.0.1
//   from a socket of the tunnel's own, and each packet coming back returns
//   as a datagram of context 0. A forwarding server refuses (403) a tunnel
//   to any other target.
// - CONNECT with ":protocol" "webtransport": 200. On the session it
//   echoes each bidirectional stream back on itself, FIN for FIN (one
//   that carries just "reset-me" is reset with WebTransport code 9, one
//   with "stop-me" gets STOP_SENDING with code 3); answers
//   each unidirectional stream, once it ends, with a stream of its own
//   carrying "uni:" and the bytes; echoes datagrams; opens one
//   bidirectional stream ("server bidi", FIN) and one unidirectional
//   ("server uni", FIN) as soon as the session is up; answers a
//   CLOSE_WEBTRANSPORT_SESSION capsule with a FIN (not one whose reason is
//   "keep open"); and a datagram "close"
//   makes it close the session itself with code 42 and reason "bye".
// - CONNECT with ":protocol" "websocket": 200. Each WebSocket frame of the
//   client (which must be masked) comes back unmasked, opcode and payload
//   as they were; after echoing a close frame the server ends the stream.
// - Path "/open-bidi": 404, and the server opens a bidirectional stream of
//   its own that starts as a request would (a HEADERS frame), which no
//   HTTP/3 server may do (logged as "opened bidi ID").
// - Path "/stateless-reset": the server forgets the connection and answers
//   with a stateless reset carrying the token of its transport parameters
//   (logged as "stateless reset SIZE").
// Every event goes to the log the test reads ("request ...", "datagram
// ...", "close CODE REASON", the client's CONNECTION_CLOSE as "peer close
// transport|application CODE REASON", ...). Tests only.

#ifndef NET_QUIC_NGTCP2_HTTP3_TEST_SERVER_FOR_TESTING_H_
#define NET_QUIC_NGTCP2_HTTP3_TEST_SERVER_FOR_TESTING_H_

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <openssl/bytestring.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/quic/ngtcp2/ngtcp2_quic_connection_internal.h"
#include "net/quic/ngtcp2/quic_packet_protection.h"
#include "net/quic/quic_varint.h"

namespace net::test {

// Runs a UDP socket loop that drives one ngtcp2 connection and one nghttp3 connection. The test's
// thread configures the object, calls Start and then reads the log, while the rest of the state
// belongs to the loop until Stop has joined it. A packet goes from Run through OnDatagram into
// ngtcp2, whose callbacks lead to OnCryptoData, OnStreamData or OnDatagramFrame. OnStreamData
// either feeds nghttp3, which calls back into OnRequest and the body parsers, or handles a
// WebTransport stream itself. Answers are queued in raw_, datagrams_ or a stream's body, and Write
// turns the queues into packets at the end of a turn.
class Http3TestServer {
 public:
  Http3TestServer() = default;
  Http3TestServer(const Http3TestServer&) = delete;
  Http3TestServer& operator=(const Http3TestServer&) = delete;
  // Joins the thread before the members go: destroying a std::thread that is still joinable ends
  // the process.
  ~Http3TestServer() { Stop(); }

  // Which HTTP/3 datagram settings our SETTINGS carry (RFC 9297's alone
  // unless told before Start); datagrams are answered only to a client
  // that allowed one of them too.
  void OfferDatagramSettings(bool rfc, bool draft04) {
    // The two flags are used twice: RewriteSettings announces them, and OnDatagramFrame wants the
    // same version of the setting from the client before it answers. The thread reads them without
    // a lock, hence before Start.
    offer_rfc_datagrams_ = rfc;
    offer_draft04_datagrams_ = draft04;
  }

  // A CONNECT-UDP tunnel to `host`:`port` goes to `loopback_port` of
  // 127.0.0.1 (logged as "tunnel HOST PORT to LOOPBACK_PORT"). Before
  // Start.
  void ForwardUdp(const std::string& host, uint16_t port, uint16_t loopback_port) {
    // The key is what ConnectTarget finds behind the well-known prefix of the request path, final
    // slash included: "a.test" and 443 give "a.test/443/". The match is on the exact text, so a
    // host that is percent-encoded in the path has to be given encoded here too.
    udp_targets_[host + "/" + std::to_string(port) + "/"] = loopback_port;
  }
  // Datagrams a forwarding tunnel carried to its target and back.
  uint64_t forwarded_to_target() const { return forwarded_to_target_; }
  uint64_t forwarded_from_target() const { return forwarded_from_target_; }

  // Sends its certificate brotli-compressed by `compress` (the TLS
  // library's compression callback) to a client that offers brotli; each
  // compression is logged as "certificate compressed". Before Start.
  using CertCompressor = int (*)(SSL*, CBB*, const uint8_t*, size_t);
  // A null pointer means that Start registers no compression at all. The function is run on the
  // server's thread, during a handshake.
  void CompressCertificate(CertCompressor compress) { compress_ = compress; }

  // Answers a client that offers ALPS with `data` as the server's
  // settings; the client's own ALPS data is logged as "client alps " and
  // its bytes in hexadecimal. Before Start.
  void SendAlps(std::string data) { alps_ = std::move(data); }

  // Frames our control stream carries right after its SETTINGS, in the
  // order they are given: an ORIGIN frame (RFC 9412: each origin a 16-bit
  // length and the ASCII text), or any frame of `type` with `payload` as
  // it is. Logged as "control frame TYPE" when written. Before Start.
  void SendOriginFrame(const std::vector<std::string>& origins) {
    std::string payload;
    for (const std::string& origin : origins) {
      payload.push_back(static_cast<char>(origin.size() >> 8));
      payload.push_back(static_cast<char>(origin.size() & 0xff));
      payload += origin;
    }
    SendControlFrame(kOriginFrameType, std::move(payload));
  }
  // The list is configuration and outlives a connection: RewriteSettings writes it again on the
  // control stream of the next one.
  void SendControlFrame(uint64_t type, std::string payload) {
    control_frames_.emplace_back(type, std::move(payload));
  }
  static constexpr uint64_t kOriginFrameType = 0x0c;

  // Listens with the certificate and key in PEM files; false when it
  // cannot.
  bool Start(const std::string& cert_file, const std::string& key_file) {
    ctx_.reset(SSL_CTX_new(TLS_method()));
    if (!ctx_) return false;
    // The compression callback is handed an SSL and no user pointer, so CompressCertificateAndLog
    // finds its server through the context.
    SSL_CTX_set_app_data(ctx_.get(), this);
    if (compress_ &&
        !SSL_CTX_add_cert_compression_alg(ctx_.get(), TLSEXT_cert_compression_brotli,
                                          CompressCertificateAndLog, nullptr)) {
      return false;
    }
    // QUIC is defined on TLS 1.3, so both ends of the version range are pinned to it.
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_3_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx_.get(), cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), key_file.c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
      return false;
    }
    // The client's list is a run of names, each behind a length byte. For 02 "h2" 02 "h3" the loop
    // looks at offset 0, steps by 1 + 2 to offset 3, matches there and returns a pointer to offset
    // 4, the name without its length byte. The test of i + 3 against the length keeps the two
    // character reads inside the list. A client without "h3" gets a fatal alert, as QUIC requires
    // an agreed protocol.
    SSL_CTX_set_alpn_select_cb(
        ctx_.get(),
        [](SSL*, const uint8_t** out, uint8_t* out_length, const uint8_t* in,
           unsigned in_length, void*) {
          for (unsigned i = 0; i < in_length; i += 1 + in[i]) {
            if (in[i] == 2 && i + 3 <= in_length && in[i + 1] == 'h' &&
                in[i + 2] == '3') {
              *out = in + i + 1;
              *out_length = 2;
              return SSL_TLSEXT_ERR_OK;
            }
          }
          return SSL_TLSEXT_ERR_ALERT_FATAL;
        },
        nullptr);
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return false;
    // The port is left zero, so bind lets the kernel choose a free one and getsockname reads back
    // which it was.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    port_ = ntohs(address.sin_port);
    // Run reads this socket until it has nothing more. With a blocking socket the last recvfrom
    // would hang the thread, and with it the timers and Stop.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // The pipe exists to get the thread out of poll: Stop writes a byte to one end, and Run
    // watches the other.
    if (pipe(wake_) != 0) return false;
    // Started last, when everything the thread reads has been set up. A Start that returned false
    // earlier leaves its descriptors open until Stop closes them.
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // May be called twice or after a failed Start: the thread is joined if there is one, and closed
  // descriptors are set to -1. DropConnection touches state of the server's thread, so it has to
  // come after the join. The client gets no CONNECTION_CLOSE from this; for it the server just
  // falls silent.
  void Stop() {
    if (thread_.joinable()) {
      const char byte = 0;
      (void)!write(wake_[1], &byte, 1);
      thread_.join();
    }
    DropConnection();
    for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  uint16_t port() const { return port_; }

  std::vector<std::string> Log() {
    // The caller gets a copy made under the lock, because the server's thread goes on appending
    // while the test looks at it.
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // Whether a log line starts with `prefix`. Tests poll it while their
  // own loop runs: the client's packets go out from that loop.
  bool HasLog(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Just the start of a line is compared, so a short prefix can match more than one kind of
    // event: "datagram " also finds "datagram dropped ..." and "datagram not answered ...".
    for (const std::string& line : log_)
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

 private:
  // Stream type of a unidirectional WebTransport stream; kWebTransportBidi is its counterpart on
  // bidirectional ones. Both are above 63, so they take two bytes as a varint (0x54 is 40 54) and
  // can be split between two packets, which is why OnStreamData holds back a stream's first bytes.
  static constexpr uint64_t kWebTransportUni = 0x54;
  static constexpr uint64_t kWebTransportBidi = 0x41;
  // The capsule's payload is a 32-bit error code in network order and then the reason text, as
  // OnCapsuleBytes reads it and OnDatagramFrame builds it.
  static constexpr uint64_t kCloseCapsule = 0x2843;
  // WebTransport's application error code 0 on the wire.
  static constexpr uint64_t kWebTransportErrorFirst = 0x52e4a40fa8db;
  static constexpr uint64_t kSettingsEnableWebTransport = 0x2b603742;
  // Used as ngtcp2's largest UDP payload and as the size of Write's buffer, so the two agree. It
  // leaves 1350 - 25 - 16 - 9 = 1300 bytes for a datagram, enough for a forwarded 1200-byte packet
  // with its quarter stream id and context id.
  static constexpr size_t kPacketSize = 1350;
  // What a DATAGRAM frame in a packet of kPacketSize carries at most: less
  // the short header (a 20-byte connection id, a 4-byte packet number),
  // the AEAD tag and the frame's type and length.
  static constexpr size_t kLargestDatagram = kPacketSize - (1 + 20 + 4) - 16 - (1 + 8);

  // A stream written from the server's own buffer; chunks stay put until
  // the stream ends (the library reads them again when it retransmits).
  struct RawStream {
    // A deque, because appending to it does not move the strings already there; ngtcp2 keeps
    // pointers into their bytes.
    std::deque<std::string> chunks;
    // Bytes ngtcp2 has taken, counted from the start of the stream over the whole of chunks. It
    // does not pass end, the number of bytes queued, and the stream has data to write while it is
    // smaller.
    uint64_t sent = 0;
    uint64_t end = 0;
    // No more bytes will come: WriteRaw ignores later calls. fin_sent follows once ngtcp2 has
    // taken everything up to end, and until then Write keeps picking the stream, even if a bare
    // FIN is what is left.
    bool fin = false;
    bool fin_sent = false;
  };
  // What a stream of the client is, once its first bytes are in.
  struct ClientStream {
    // The stream's first bytes, held until its type can be read. After that one of to_nghttp3 and
    // web_transport is set, and later data goes straight to that handler.
    std::string prefix;
    bool to_nghttp3 = false;
    bool web_transport = false;
    // Everything a WebTransport stream has brought so far. It is kept whole because the commands
    // are compared with the full text and a unidirectional stream is answered only at its end.
    std::string received;
    // Request headers, and what the request asked for.
    std::map<std::string, std::string> headers;
    bool connect_udp = false;
    // A forwarding CONNECT-UDP tunnel's socket to its target.
    int target_fd = -1;
    bool session = false;
    // A WebSocket's CONNECT stream: the client's frame bytes not yet whole.
    bool websocket = false;
    std::string frames;
    // The CONNECT stream's body: capsules from the client, and what goes
    // back.
    std::string capsules;
    // Chunks that wait to be sent. Adding one, or setting body_fin, has to be followed by
    // nghttp3_conn_resume_stream, or nghttp3 will not ask the reader for them.
    std::deque<std::string> body;
    // Handed to nghttp3, kept where they are until the stream goes.
    std::deque<std::string> body_sent;
    bool body_fin = false;
    bool body_eof_given = false;
    // Set by a close capsule with the reason "keep open"; it also stops the end_stream callback
    // from answering the client's FIN with ours.
    bool keep_open = false;
    // The client's control stream, until its SETTINGS frame is whole.
    bool reading_settings = false;
    std::string settings_bytes;
  };

  // ngtcp2 takes its times in nanoseconds and compares them with one another, so its timestamps
  // here come from this one monotonic clock.
  static uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  void AddLog(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::move(line));
  }

  // Returns 1 or 0, as the TLS library expects. The line is logged after the compressor succeeded,
  // so a test that sees it knows that compressed bytes were produced.
  static int CompressCertificateAndLog(SSL* ssl, CBB* out, const uint8_t* in,
                                       size_t in_len) {
    auto* self =
        static_cast<Http3TestServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!self->compress_(ssl, out, in, in_len)) return 0;
    self->AddLog("certificate compressed");
    return 1;
  }

  // The loop of the server's thread.
  void Run() {
    // Larger than any UDP payload over IPv4, so recvfrom and recv do not cut a packet short.
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      // poll waits for 100 ms at most, less if ngtcp2 has a timer due earlier. The wait is rounded
      // up: 2.5 ms to go gives 2500000 / 1000000 + 1 = 3 ms, since waking just before the timer
      // would make the loop spin. A timer already due gives 0.
      int timeout_ms = 100;
      if (conn_) {
        const uint64_t expiry = ngtcp2_conn_get_expiry(conn_);
        const uint64_t now = NowNs();
        if (expiry != UINT64_MAX)
          timeout_ms = expiry <= now ? 0
                                     : static_cast<int>(std::min<uint64_t>(
                                           (expiry - now) / 1000000 + 1, 100));
      }
      // Built anew for each turn, as tunnels come and go. The wake pipe has to stay at index 1,
      // where the check after poll looks for it.
      std::vector<pollfd> fds = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const auto& [id, stream] : client_)
        if (stream.target_fd >= 0) fds.push_back({stream.target_fd, POLLIN, 0});
      poll(fds.data(), fds.size(), timeout_ms);
      // Any event on the pipe ends the thread; the byte itself is not read, since Stop closes the
      // pipe after the join.
      if (fds[1].revents) return;
      // The tunnel sockets are in the poll set just to wake the thread. Which of them is ready is
      // not looked at: they are non-blocking, so each is simply tried.
      ReadFromTargets(buffer);
      for (;;) {
        sockaddr_in from = {};
        socklen_t from_length = sizeof(from);
        const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
        // Usually nothing is left to read. An empty packet ends the round too, and poll reports
        // whatever is behind it, so OnDatagram gets at least one byte and may look at data[0].
        if (n <= 0) break;
        OnDatagram(buffer.data(), static_cast<size_t>(n), from);
      }
      // Done after the reads, because packets that just arrived may have moved the timer. A
      // failure here, such as the idle timeout, means the connection is over and there is nothing
      // to write for it.
      if (conn_ && ngtcp2_conn_get_expiry(conn_) <= NowNs()) {
        if (ngtcp2_conn_handle_expiry(conn_, NowNs()) != 0) {
          DropConnection();
          continue;
        }
      }
      if (conn_) Write();
    }
  }

  // What the forwarding tunnels' targets sent, queued as datagrams of
  // context 0 on their tunnels.
  void ReadFromTargets(std::vector<uint8_t>& buffer) {
    // A packet "hi" from the target of the tunnel on stream 4 becomes 01 00 68 69: quarter stream
    // id 1, context id 0, then the payload. The packet is counted when it is queued; Write may
    // still drop it if it is too large.
    for (auto& [id, stream] : client_) {
      if (stream.target_fd < 0) continue;
      for (;;) {
        const ssize_t n = recv(stream.target_fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        std::string datagram;
        AppendQuicVarInt(&datagram, static_cast<uint64_t>(id) / 4);
        AppendQuicVarInt(&datagram, 0);
        datagram.append(reinterpret_cast<const char*>(buffer.data()),
                        static_cast<size_t>(n));
        datagrams_.push_back(std::move(datagram));
        ++forwarded_from_target_;
      }
    }
  }

  // The socket of a tunnel whose target ForwardUdp named; -1 for the rest.
  int ConnectTarget(const std::string& path) {
    // Returns -1 both for a path that is no known target and for a socket that failed; OnRequest
    // decides by udp_targets_ whether that means a refusal or the echoing tunnel.
    constexpr std::string_view kPrefix = "/.well-known/masque/udp/";
    if (!path.starts_with(kPrefix)) return -1;
    const std::string target = path.substr(kPrefix.size());
    auto it = udp_targets_.find(target);
    if (it == udp_targets_.end()) return -1;
    // Non-blocking, since ReadFromTargets reads it until it is empty. Connecting the socket fixes
    // its peer, so that send needs no address and packets from other ports are not delivered to
    // it. The descriptor passes to the ClientStream, and DropConnection closes it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(it->second);
    if (fd < 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      if (fd >= 0) close(fd);
      AddLog("tunnel target unreachable " + target);
      return -1;
    }
    std::string shown = target;
    // "a.test/443/" turns into "a.test 443 ", so the slash at the end supplies the space before
    // "to" in the log line.
    std::replace(shown.begin(), shown.end(), '/', ' ');
    AddLog("tunnel " + shown + "to " + std::to_string(it->second));
    return fd;
  }

  void OnDatagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
    ngtcp2_pkt_hd header;
    // Decides whether the packet starts a new connection. With a connection in place that takes a
    // long header, a packet ngtcp2 would accept as a first one, and a destination id that is not
    // the current connection's; then the new client replaces the old one. Short-header packets go
    // to the current connection.
    if (!conn_ || (data[0] & 0x80 && ngtcp2_accept(&header, data, length) == 0 &&
                   !SameCid(header.dcid))) {
      // Without a connection the condition above stops at its first part and header is still
      // unset, so it is filled here. Packets that cannot open a connection, such as late ones of a
      // dropped client, are ignored.
      if (ngtcp2_accept(&header, data, length) != 0) return;
      DropConnection();
      // Accept can fail with conn_ or ssl_ already made, so what it left is cleared before the
      // next packet.
      if (!Accept(header, from)) {
        DropConnection();
        return;
      }
    }
    // Updated with each packet, so answers go to the address the client sent from last.
    peer_ = from;
    ngtcp2_path path = Path();
    ngtcp2_pkt_info info = {};
    // Most of the server's work happens inside this call: ngtcp2 runs the callbacks set in Accept,
    // which fill the queues that Write empties later.
    const int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, data, length, NowNs());
    // The client sent a CONNECTION_CLOSE. Its reason is not a C string and may be null, so it is
    // built from pointer and length. The general error branch below runs as well, so such a close
    // leaves a "peer close" line and a "connection error" line, and the connection is dropped.
    if (rv == NGTCP2_ERR_DRAINING) {
      ngtcp2_connection_close_error close;
      ngtcp2_conn_get_connection_close_error(conn_, &close);
      const bool application =
          close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
      AddLog(std::string("peer close ") + (application ? "application " : "transport ") +
             std::to_string(close.error_code) + " " +
             std::string(reinterpret_cast<const char*>(close.reason),
                         close.reason ? close.reasonlen : 0));
    }
    if (rv != 0) {
      AddLog("connection error " + std::string(ngtcp2_strerror(rv)));
      DropConnection();
    }
  }

  // Ours, or the one the client's first Initial packets carry.
  bool SameCid(const ngtcp2_cid& dcid) const {
    // Until the client has our first answer it addresses packets to an id it made up itself. A
    // repeated Initial with that id belongs to the running connection and must not start another.
    return ngtcp2_cid_eq(&dcid, &scid_) || ngtcp2_cid_eq(&dcid, &odcid_);
  }

  // The result points at local_ and peer_ instead of holding addresses, so both are members: the
  // pointers have to stay good after this function returns.
  ngtcp2_path Path() {
    sockaddr_in local = {};
    socklen_t length = sizeof(local);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    local_ = local;
    ngtcp2_path path = {};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local_);
    path.local.addrlen = sizeof(local_);
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&peer_);
    path.remote.addrlen = sizeof(peer_);
    return path;
  }

  // Sets up ngtcp2, then TLS, then nghttp3, in that order because TLS needs the transport
  // parameters ngtcp2 encodes. On false the parts already made are left in the members, and the
  // caller clears them with DropConnection.
  bool Accept(const ngtcp2_pkt_hd& header, const sockaddr_in& from) {
    peer_ = from;
    ngtcp2_callbacks callbacks = {};
    // Initial packets are protected with keys derived from the destination id the client chose, so
    // these are installed before any TLS message can be read.
    callbacks.recv_client_initial = [](ngtcp2_conn*, const ngtcp2_cid* dcid,
                                       void* user) {
      return Self(user)->InstallInitialKeys(*dcid) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    };
    callbacks.recv_crypto_data = [](ngtcp2_conn*, ngtcp2_crypto_level level,
                                    uint64_t, const uint8_t* data, size_t length,
                                    void* user) {
      return Self(user)->OnCryptoData(level, data, length);
    };
    callbacks.encrypt = [](uint8_t* dest, const ngtcp2_crypto_aead*,
                           const ngtcp2_crypto_aead_ctx* ctx, const uint8_t* plain,
                           size_t plain_length, const uint8_t* nonce,
                           size_t nonce_length, const uint8_t* aad,
                           size_t aad_length) {
      return static_cast<const QuicAeadKey*>(ctx->native_handle)
                     ->Seal(dest, {plain, plain_length}, {nonce, nonce_length},
                            {aad, aad_length})
                 ? 0
                 : NGTCP2_ERR_CALLBACK_FAILURE;
    };
    // The error differs from the one encrypt returns on purpose: after NGTCP2_ERR_DECRYPT ngtcp2
    // discards the one packet, while a callback failure would end the connection over a damaged or
    // forged packet.
    callbacks.decrypt = [](uint8_t* dest, const ngtcp2_crypto_aead*,
                           const ngtcp2_crypto_aead_ctx* ctx, const uint8_t* cipher,
                           size_t cipher_length, const uint8_t* nonce,
                           size_t nonce_length, const uint8_t* aad,
                           size_t aad_length) {
      return static_cast<const QuicAeadKey*>(ctx->native_handle)
                     ->Open(dest, {cipher, cipher_length}, {nonce, nonce_length},
                            {aad, aad_length})
                 ? 0
                 : NGTCP2_ERR_DECRYPT;
    };
    callbacks.hp_mask = [](uint8_t* dest, const ngtcp2_crypto_cipher*,
                           const ngtcp2_crypto_cipher_ctx* ctx,
                           const uint8_t* sample) {
      static_cast<const QuicHeaderProtectionKey*>(ctx->native_handle)
          ->Mask(sample, dest);
      return 0;
    };
    callbacks.rand = [](uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) {
      RAND_bytes(dest, length);
    };
    // The reset tokens of these extra ids are not kept; SendStatelessReset uses the one announced
    // in the transport parameters.
    callbacks.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid,
                                         uint8_t* token, size_t length, void*) {
      RAND_bytes(cid->data, length);
      cid->datalen = length;
      RAND_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
      return 0;
    };
    // A key update derives the next secrets from the current ones. Header protection keys do not
    // change with it (RFC 9001), so just the AEAD contexts and IVs are replaced. The size check
    // guards the copies, since ngtcp2's secret buffers are read and written here with the given
    // length.
    callbacks.update_key = [](ngtcp2_conn*, uint8_t* rx_secret, uint8_t* tx_secret,
                              ngtcp2_crypto_aead_ctx* rx_aead, uint8_t* rx_iv,
                              ngtcp2_crypto_aead_ctx* tx_aead, uint8_t* tx_iv,
                              const uint8_t* current_rx, const uint8_t* current_tx,
                              size_t length, void* user) {
      const QuicCipherSuite suite = Self(user)->suite_;
      const QuicBytes rx = DeriveQuicNextSecret(suite, {current_rx, length});
      const QuicBytes tx = DeriveQuicNextSecret(suite, {current_tx, length});
      if (rx.size() != length || tx.size() != length) return NGTCP2_ERR_CALLBACK_FAILURE;
      memcpy(rx_secret, rx.data(), length);
      memcpy(tx_secret, tx.data(), length);
      const QuicPacketKeys rx_keys = DeriveQuicPacketKeys(suite, rx);
      const QuicPacketKeys tx_keys = DeriveQuicPacketKeys(suite, tx);
      *rx_aead = Aead(suite, rx_keys.key);
      *tx_aead = Aead(suite, tx_keys.key);
      memcpy(rx_iv, rx_keys.iv.data(), rx_keys.iv.size());
      memcpy(tx_iv, tx_keys.iv.data(), tx_keys.iv.size());
      return 0;
    };
    // Counterpart of Aead, which releases the key into native_handle: ngtcp2 calls this when it is
    // done with the key, and the next callback does the same for keys from Hp.
    callbacks.delete_crypto_aead_ctx = [](ngtcp2_conn*, ngtcp2_crypto_aead_ctx* ctx,
                                          void*) {
      delete static_cast<QuicAeadKey*>(ctx->native_handle);
      ctx->native_handle = nullptr;
    };
    callbacks.delete_crypto_cipher_ctx = [](ngtcp2_conn*,
                                            ngtcp2_crypto_cipher_ctx* ctx, void*) {
      delete static_cast<QuicHeaderProtectionKey*>(ctx->native_handle);
      ctx->native_handle = nullptr;
    };
    callbacks.get_path_challenge_data = [](ngtcp2_conn*, uint8_t* data, void*) {
      RAND_bytes(data, NGTCP2_PATH_CHALLENGE_DATALEN);
      return 0;
    };
    callbacks.handshake_completed = [](ngtcp2_conn*, void* user) {
      return Self(user)->StartHttp3() ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    };
    callbacks.recv_stream_data = [](ngtcp2_conn*, uint32_t flags, int64_t id,
                                    uint64_t, const uint8_t* data, size_t length,
                                    void* user, void*) {
      return Self(user)->OnStreamData(id, flags & NGTCP2_STREAM_DATA_FLAG_FIN,
                                      data, length);
    };
    callbacks.acked_stream_data_offset = [](ngtcp2_conn*, int64_t id, uint64_t,
                                            uint64_t length, void* user, void*) {
      Http3TestServer* self = Self(user);
      // nghttp3 must not hear of streams it did not write. That includes the control stream, which
      // is sent from raw_ and was already reported to nghttp3 as acknowledged.
      if (self->raw_.contains(id) || !self->h3_) return 0;
      return nghttp3_conn_add_ack_offset(self->h3_, id, length) == 0
                 ? 0
                 : NGTCP2_ERR_CALLBACK_FAILURE;
    };
    callbacks.stream_close = [](ngtcp2_conn*, uint32_t flags, int64_t id,
                                uint64_t code, void* user, void*) {
      Http3TestServer* self = Self(user);
      // Without this flag the code carries no application error, so nghttp3 is told of a normal
      // end.
      if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET))
        code = NGHTTP3_H3_NO_ERROR;
      // Streams handled here are only logged. Their entries in raw_ and client_ stay until
      // DropConnection, so bytes the library points to remain in place.
      if (self->raw_.contains(id) || self->client_[id].web_transport) {
        self->AddLog("stream closed " + std::to_string(id));
        return 0;
      }
      if (!self->h3_) return 0;
      const int rv = nghttp3_conn_close_stream(self->h3_, id, code);
      // A stream nghttp3 does not know is no failure: it may have closed before its type was read.
      return rv == 0 || rv == NGHTTP3_ERR_STREAM_NOT_FOUND
                 ? 0
                 : NGTCP2_ERR_CALLBACK_FAILURE;
    };
    callbacks.stream_reset = [](ngtcp2_conn*, int64_t id, uint64_t, uint64_t code,
                                void* user, void*) {
      Http3TestServer* self = Self(user);
      self->AddLog("reset " + std::to_string(id) + " " + std::to_string(code));
      if (self->client_[id].web_transport || !self->h3_) return 0;
      return nghttp3_conn_shutdown_stream_read(self->h3_, id) == 0
                 ? 0
                 : NGTCP2_ERR_CALLBACK_FAILURE;
    };
    // The other half of nghttp3_conn_block_stream in Write: a blocked stream is offered for
    // writing again once the client has raised its limit.
    callbacks.extend_max_stream_data = [](ngtcp2_conn*, int64_t id, uint64_t,
                                          void* user, void*) {
      Http3TestServer* self = Self(user);
      if (self->h3_ && !self->raw_.contains(id)) nghttp3_conn_unblock_stream(self->h3_, id);
      return 0;
    };
    callbacks.recv_datagram = [](ngtcp2_conn*, uint32_t, const uint8_t* data,
                                 size_t length, void* user) {
      Self(user)->OnDatagramFrame({reinterpret_cast<const char*>(data), length});
      return 0;
    };

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = NowNs();
    settings.max_tx_udp_payload_size = kPacketSize;
    // No probing for larger packets, so the size stays at kPacketSize, on which kLargestDatagram
    // depends.
    settings.no_pmtud = 1;
    // 1350 bytes from the start: a forwarded 1200-byte packet needs room
    // for its datagram's framing.
    settings.no_tx_udp_payload_size_shaping = 1;
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    // Starting windows; Credit widens them as data is consumed, so they limit what is in flight
    // and not how much a test can send.
    params.initial_max_data = 16 * 1024 * 1024;
    params.initial_max_stream_data_bidi_local = 4 * 1024 * 1024;
    params.initial_max_stream_data_bidi_remote = 4 * 1024 * 1024;
    params.initial_max_stream_data_uni = 4 * 1024 * 1024;
    params.initial_max_streams_bidi = 100;
    params.initial_max_streams_uni = 100;
    params.max_idle_timeout = 30ull * NGTCP2_SECONDS;
    // Has to be above zero for the client to be allowed DATAGRAM frames at all. It limits what we
    // receive; what we send is limited by kLargestDatagram and by the client's own parameter.
    params.max_datagram_frame_size = 65535;
    // The client compares this id, and initial_scid below, with the ids it saw during the
    // handshake and gives up if they differ (RFC 9000), so they must be the very ids in use.
    params.original_dcid = header.dcid;
    // Kept in a member as well, because SendStatelessReset has to send the same token the client
    // learned here.
    RAND_bytes(reset_token_, sizeof(reset_token_));
    params.stateless_reset_token_present = 1;
    memcpy(params.stateless_reset_token, reset_token_, sizeof(reset_token_));
    odcid_ = header.dcid;
    scid_.datalen = 16;
    RAND_bytes(scid_.data, scid_.datalen);
    params.initial_scid = scid_;
    ngtcp2_path path = Path();
    // The client's source id becomes the id we send to, and scid_ the one it will send to. The
    // last argument is what the callbacks receive as user.
    if (ngtcp2_conn_server_new(&conn_, &header.scid, &scid_, &path, header.version,
                               &callbacks, &settings, &params, nullptr,
                               this) != 0) {
      conn_ = nullptr;
      return false;
    }
    ssl_.reset(SSL_new(ctx_.get()));
    // Static because the SSL keeps a pointer to the table. The order is fixed by the struct: read
    // secret, write secret, handshake data, flush, alert. Flushing needs no work, since Write runs
    // at the end of each turn, and an alert shows up as the handshake error in OnCryptoData.
    static const SSL_QUIC_METHOD kMethod = {
        [](SSL* ssl, ssl_encryption_level_t level, const SSL_CIPHER* cipher,
           const uint8_t* secret, size_t length) {
          return Self(ssl)->InstallSecret(true, level, cipher, {secret, length}) ? 1
                                                                                 : 0;
        },
        [](SSL* ssl, ssl_encryption_level_t level, const SSL_CIPHER* cipher,
           const uint8_t* secret, size_t length) {
          return Self(ssl)->InstallSecret(false, level, cipher, {secret, length})
                     ? 1
                     : 0;
        },
        [](SSL* ssl, ssl_encryption_level_t level, const uint8_t* data,
           size_t length) {
          return ngtcp2_conn_submit_crypto_data(
                     Self(ssl)->conn_, ngtcp2_internal::FromSslLevel(level),
                     data, length) == 0
                     ? 1
                     : 0;
        },
        [](SSL*) { return 1; },
        [](SSL*, ssl_encryption_level_t, uint8_t) { return 1; },
    };
    SSL_set_quic_method(ssl_.get(), &kMethod);
    SSL_set_app_data(ssl_.get(), this);
    SSL_set_accept_state(ssl_.get());
    // Per connection, as the settings belong to the SSL and not to the context; 2 is the length of
    // "h3".
    if (alps_ && !SSL_add_application_settings(
                     ssl_.get(), reinterpret_cast<const uint8_t*>("h3"), 2,
                     reinterpret_cast<const uint8_t*>(alps_->data()), alps_->size())) {
      return false;
    }
    // TLS carries the transport parameters in its own messages, so they have to be handed over
    // before the handshake starts.
    uint8_t encoded[256];
    const ngtcp2_ssize encoded_length =
        ngtcp2_conn_encode_local_transport_params(conn_, encoded, sizeof(encoded));
    if (encoded_length < 0 ||
        SSL_set_quic_transport_params(ssl_.get(), encoded,
                                      static_cast<size_t>(encoded_length)) != 1) {
      return false;
    }
    ngtcp2_conn_set_tls_native_handle(conn_, ssl_.get());
    nghttp3_callbacks h3_callbacks = {};
    h3_callbacks.recv_header = [](nghttp3_conn*, int64_t id, int32_t,
                                  nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                                  uint8_t, void* user, void*) {
      const nghttp3_vec n = nghttp3_rcbuf_get_buf(name);
      const nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
      // A field that comes twice keeps its last value, since the name is the key.
      Self(user)->client_[id].headers[std::string(
          reinterpret_cast<const char*>(n.base), n.len)] =
          std::string(reinterpret_cast<const char*>(v.base), v.len);
      return 0;
    };
    // The answer goes out once the header section is complete, without waiting for the end of the
    // stream; a CONNECT stream stays open, so that end may come much later.
    h3_callbacks.end_headers = [](nghttp3_conn*, int64_t id, int, void* user,
                                  void*) {
      return Self(user)->OnRequest(id) ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
    };
    h3_callbacks.recv_data = [](nghttp3_conn*, int64_t id, const uint8_t* data,
                                size_t length, void* user, void*) {
      Http3TestServer* self = Self(user);
      // The count nghttp3_conn_read_stream returns leaves out the payload of DATA frames, so it is
      // credited here and the rest in FeedNghttp3. Without this the client would run out of window
      // on a long tunnel.
      self->Credit(id, length);
      const std::string_view bytes(reinterpret_cast<const char*>(data), length);
      if (self->client_[id].websocket) {
        self->OnWebSocketBytes(id, bytes);
      } else {
        self->OnCapsuleBytes(id, bytes);
      }
      return 0;
    };
    // Bytes nghttp3 had to hold back, for instance while header decoding waited for the QPACK
    // stream, are credited once it has used them.
    h3_callbacks.deferred_consume = [](nghttp3_conn*, int64_t id, size_t consumed,
                                       void* user, void*) {
      Self(user)->Credit(id, consumed);
      return 0;
    };
    h3_callbacks.end_stream = [](nghttp3_conn*, int64_t id, void* user, void*) {
      Http3TestServer* self = Self(user);
      ClientStream& stream = self->client_[id];
      if (stream.session) self->AddLog("session stream ended");
      if (stream.websocket) self->AddLog("websocket stream ended");
      // A client that ends its session stream gets our FIN in return, unless one is already set or
      // the test asked to keep the stream open. A WebSocket is ended by its close frame instead.
      if (stream.session && !stream.body_fin && !stream.keep_open) {
        stream.body_fin = true;
        nghttp3_conn_resume_stream(self->h3_, id);
      }
      return 0;
    };
    // Nothing to free: the chunks stay in body_sent until DropConnection.
    h3_callbacks.acked_stream_data = [](nghttp3_conn*, int64_t, uint64_t, void*,
                                        void*) { return 0; };
    // nghttp3 wants the client to stop sending, which for ngtcp2 is the reading side; reset_stream
    // below is about our own sending side.
    h3_callbacks.stop_sending = [](nghttp3_conn*, int64_t id, uint64_t code,
                                   void* user, void*) {
      ngtcp2_conn_shutdown_stream_read(Self(user)->conn_, id, code);
      return 0;
    };
    h3_callbacks.reset_stream = [](nghttp3_conn*, int64_t id, uint64_t code,
                                   void* user, void*) {
      ngtcp2_conn_shutdown_stream_write(Self(user)->conn_, id, code);
      return 0;
    };
    nghttp3_settings h3_settings;
    nghttp3_settings_default(&h3_settings);
    // Announces extended CONNECT; a client may not send ":protocol" without having seen this
    // setting.
    h3_settings.enable_connect_protocol = 1;
    if (nghttp3_conn_server_new(&h3_, &h3_callbacks, &h3_settings, nullptr, this) != 0) {
      h3_ = nullptr;
      return false;
    }
    // The same number as initial_max_streams_bidi above.
    nghttp3_conn_set_max_client_streams_bidi(h3_, 100);
    return true;
  }

  static Http3TestServer* Self(void* user) {
    return static_cast<Http3TestServer*>(user);
  }
  // For the TLS callbacks, which know the SSL and no user pointer; Accept stores the server in it
  // before the handshake begins.
  static Http3TestServer* Self(SSL* ssl) {
    return static_cast<Http3TestServer*>(SSL_get_app_data(ssl));
  }
  // The key leaves its unique_ptr and belongs to whoever holds the context, normally ngtcp2, which
  // gives it back through delete_crypto_aead_ctx.
  static ngtcp2_crypto_aead_ctx Aead(QuicCipherSuite suite, const QuicBytes& key) {
    ngtcp2_crypto_aead_ctx ctx = {};
    ctx.native_handle = QuicAeadKey::Create(QuicSuiteAead(suite), key).release();
    return ctx;
  }
  static ngtcp2_crypto_cipher_ctx Hp(QuicCipherSuite suite, const QuicBytes& key) {
    ngtcp2_crypto_cipher_ctx ctx = {};
    ctx.native_handle = QuicHeaderProtectionKey::Create(suite, key).release();
    return ctx;
  }

  // Initial packets use AES-128-GCM whatever suite TLS agrees on later. The server reads with the
  // client's secret and writes with its own, so swapping rx and tx would make the first packet
  // undecryptable.
  bool InstallInitialKeys(const ngtcp2_cid& dcid) {
    constexpr auto kSuite = QuicCipherSuite::kAes128GcmSha256;
    const ngtcp2_crypto_ctx ctx = ngtcp2_internal::CryptoContext(kSuite);
    ngtcp2_conn_set_initial_crypto_ctx(conn_, &ctx);
    const QuicInitialSecrets secrets = DeriveQuicInitialSecrets({dcid.data, dcid.datalen});
    const QuicPacketKeys rx = DeriveQuicPacketKeys(kSuite, secrets.client);
    const QuicPacketKeys tx = DeriveQuicPacketKeys(kSuite, secrets.server);
    ngtcp2_crypto_aead_ctx rx_aead = Aead(kSuite, rx.key), tx_aead = Aead(kSuite, tx.key);
    ngtcp2_crypto_cipher_ctx rx_hp = Hp(kSuite, rx.hp), tx_hp = Hp(kSuite, tx.hp);
    return ngtcp2_conn_install_initial_key(conn_, &rx_aead, rx.iv.data(), &rx_hp,
                                           &tx_aead, tx.iv.data(), &tx_hp,
                                           rx.iv.size()) == 0;
  }

  // TLS calls this once per level and direction. The suite is remembered for update_key, and an
  // unsupported one fails the handshake.
  bool InstallSecret(bool read, ssl_encryption_level_t level,
                     const SSL_CIPHER* cipher, std::span<const uint8_t> secret) {
    std::optional<QuicCipherSuite> suite =
        QuicCipherSuiteFromTlsId(SSL_CIPHER_get_protocol_id(cipher));
    if (!suite) return false;
    suite_ = *suite;
    const ngtcp2_crypto_ctx ctx = ngtcp2_internal::CryptoContext(*suite);
    ngtcp2_conn_set_crypto_ctx(conn_, &ctx);
    // Done at the first secret, before any key is installed, so that ngtcp2 knows the client's
    // limits by the time it may send application data.
    if (!remote_params_set_) {
      // The client's parameters came with its ClientHello.
      const uint8_t* params = nullptr;
      size_t params_length = 0;
      SSL_get_peer_quic_transport_params(ssl_.get(), &params, &params_length);
      if (ngtcp2_conn_decode_remote_transport_params(conn_, params, params_length) != 0)
        return false;
      remote_params_set_ = true;
    }
    const QuicPacketKeys keys = DeriveQuicPacketKeys(*suite, secret);
    ngtcp2_crypto_aead_ctx aead = Aead(*suite, keys.key);
    ngtcp2_crypto_cipher_ctx hp = Hp(*suite, keys.hp);
    // Stays a failure for a level that is neither handshake nor application. At the application
    // level the secret itself goes along, because ngtcp2 hands it to update_key later.
    int rv = NGTCP2_ERR_CALLBACK_FAILURE;
    if (level == ssl_encryption_handshake) {
      rv = read ? ngtcp2_conn_install_rx_handshake_key(conn_, &aead, keys.iv.data(),
                                                       keys.iv.size(), &hp)
                : ngtcp2_conn_install_tx_handshake_key(conn_, &aead, keys.iv.data(),
                                                       keys.iv.size(), &hp);
    } else if (level == ssl_encryption_application) {
      rv = read ? ngtcp2_conn_install_rx_key(conn_, secret.data(), secret.size(),
                                             &aead, keys.iv.data(), keys.iv.size(), &hp)
                : ngtcp2_conn_install_tx_key(conn_, secret.data(), secret.size(),
                                             &aead, keys.iv.data(), keys.iv.size(), &hp);
    }
    return rv == 0;
  }

  int OnCryptoData(ngtcp2_crypto_level level, const uint8_t* data, size_t length) {
    ssl_encryption_level_t ssl_level = ssl_encryption_initial;
    if (level == NGTCP2_CRYPTO_LEVEL_HANDSHAKE) ssl_level = ssl_encryption_handshake;
    if (level == NGTCP2_CRYPTO_LEVEL_APPLICATION) ssl_level = ssl_encryption_application;
    if (!SSL_provide_quic_data(ssl_.get(), ssl_level, data, length))
      return NGTCP2_ERR_CRYPTO;
    if (!handshake_done_) {
      const int rv = SSL_do_handshake(ssl_.get());
      // Wanting more input is the normal case here: the next CRYPTO bytes bring us back and the
      // handshake goes on where it was. Other errors end the connection.
      if (rv <= 0) {
        const int error = SSL_get_error(ssl_.get(), rv);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          AddLog("tls error");
          return NGTCP2_ERR_CRYPTO;
        }
        return 0;
      }
      handshake_done_ = true;
      LogClientAlps();
      ngtcp2_conn_handshake_completed(conn_);
      return 0;
    }
    // After the handshake TLS can still receive messages, and they have to be processed by this
    // call and not by SSL_do_handshake.
    SSL_process_quic_post_handshake(ssl_.get());
    return 0;
  }

  // Called when the handshake is complete, as the client's settings arrive in its last flight. A
  // byte 0x2a is shown as "2a".
  void LogClientAlps() {
    if (!SSL_has_application_settings(ssl_.get())) return;
    const uint8_t* data = nullptr;
    size_t length = 0;
    SSL_get0_peer_application_settings(ssl_.get(), &data, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
      hex += kHex[data[i] >> 4];
      hex += kHex[data[i] & 0xf];
    }
    AddLog("client alps " + hex);
  }

  // Our control stream carries the settings nghttp3 does not write; it
  // goes out from a copy (see Write).
  bool StartHttp3() {
    // Runs when the handshake is done. HTTP/3 needs three unidirectional streams of ours, one for
    // control and two for QPACK, and any failure among them fails the callback and so the
    // connection.
    int64_t encoder = -1, decoder = -1;
    if (ngtcp2_conn_open_uni_stream(conn_, &control_, nullptr) != 0 ||
        nghttp3_conn_bind_control_stream(h3_, control_) != 0 ||
        ngtcp2_conn_open_uni_stream(conn_, &encoder, nullptr) != 0 ||
        ngtcp2_conn_open_uni_stream(conn_, &decoder, nullptr) != 0 ||
        nghttp3_conn_bind_qpack_streams(h3_, encoder, decoder) != 0) {
      return false;
    }
    // Creates the entry now, so that the acknowledgement and window callbacks treat the control
    // stream as ours and not as nghttp3's. The QPACK streams stay with nghttp3.
    raw_[control_];
    AddLog("handshake done");
    return true;
  }

  // QUIC limits both the single stream and the whole connection, so consumed bytes are given back
  // to both; with the stream's alone, the connection would stall after 16 MiB.
  void Credit(int64_t id, size_t bytes) {
    if (bytes == 0) return;
    ngtcp2_conn_extend_max_stream_offset(conn_, id, bytes);
    ngtcp2_conn_extend_max_offset(conn_, bytes);
  }

  int FeedNghttp3(int64_t id, bool fin, const uint8_t* data, size_t length) {
    const nghttp3_ssize consumed = nghttp3_conn_read_stream(h3_, id, data, length, fin);
    if (consumed < 0) {
      AddLog("nghttp3 error " + std::string(nghttp3_strerror(static_cast<int>(consumed))));
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    Credit(id, static_cast<size_t>(consumed));
    return 0;
  }

  // The client's SETTINGS, read before nghttp3 takes the bytes: logged as
  // "client settings" and what each identifier was.
  void ReadClientSettings(ClientStream& stream, std::string_view bytes) {
    // The bytes begin behind the stream type and may come in pieces, so they are collected until
    // the frame is whole. SETTINGS has to be the first frame on a control stream, so the first one
    // is taken for it. The bytes 04 02 33 01 store 1 under 0x33 and log "client settings 51=1".
    stream.settings_bytes.append(bytes);
    std::string_view rest = stream.settings_bytes;
    uint64_t type = 0, length = 0;
    if (!ReadQuicVarInt(&rest, &type) || !ReadQuicVarInt(&rest, &length) ||
        rest.size() < length) {
      return;
    }
    stream.reading_settings = false;
    std::string_view payload = rest.substr(0, length);
    std::string line = "client settings";
    uint64_t identifier = 0, value = 0;
    while (ReadQuicVarInt(&payload, &identifier) && ReadQuicVarInt(&payload, &value)) {
      client_settings_[identifier] = value;
      line += " " + std::to_string(identifier) + "=" + std::to_string(value);
    }
    AddLog(line);
  }
  bool ClientSetting(uint64_t identifier) const {
    auto it = client_settings_.find(identifier);
    // An identifier the client did not send counts as off, as does any value but 1.
    return it != client_settings_.end() && it->second == 1;
  }

  int OnStreamData(int64_t id, bool fin, const uint8_t* data, size_t length) {
    // The reference stays good while the callbacks below add other streams, since inserting into a
    // std::map does not move its entries.
    ClientStream& stream = client_[id];
    if (stream.to_nghttp3) {
      if (stream.reading_settings)
        ReadClientSettings(stream, {reinterpret_cast<const char*>(data), length});
      return FeedNghttp3(id, fin, data, length);
    }
    if (stream.web_transport) return OnWebTransportData(id, stream, fin, data, length);
    stream.prefix.append(reinterpret_cast<const char*>(data), length);
    std::string_view rest = stream.prefix;
    uint64_t type = 0;
    // The type is not whole yet; the bytes wait in prefix for the next call.
    if (!ReadQuicVarInt(&rest, &type)) return 0;
    // The bit with value 2 in a stream id gives the direction: client streams 0, 4, 8 are
    // bidirectional and 2, 6, 10 unidirectional.
    const bool bidirectional = (id & 2) == 0;
    if (type == (bidirectional ? kWebTransportBidi : kWebTransportUni)) {
      uint64_t session_id = 0;
      if (!ReadQuicVarInt(&rest, &session_id)) return 0;
      // Credits just the header, for example 3 bytes when the type takes two and session id 0
      // takes one. OnWebTransportData credits the data behind it, so no byte is counted twice.
      Credit(id, stream.prefix.size() - rest.size());
      stream.web_transport = true;
      AddLog(std::string(bidirectional ? "bidi" : "uni") + " stream " +
             std::to_string(id) + " of session " + std::to_string(session_id));
      // A copy, because rest looks into prefix, which is cleared next.
      const std::string remaining(rest);
      stream.prefix.clear();
      return OnWebTransportData(id, stream, fin,
                                reinterpret_cast<const uint8_t*>(remaining.data()),
                                remaining.size());
    }
    stream.to_nghttp3 = true;
    // Type 0 marks the client's control stream. Its settings are read here and the same bytes
    // still go to nghttp3 below.
    if (!bidirectional && type == 0) {
      stream.reading_settings = true;
      ReadClientSettings(stream, rest);
    }
    // nghttp3 has to see the stream from its first byte, so the held bytes are passed on with the
    // type still in front.
    const std::string held = std::move(stream.prefix);
    return FeedNghttp3(id, fin, reinterpret_cast<const uint8_t*>(held.data()),
                       held.size());
  }

  int OnWebTransportData(int64_t id, ClientStream& stream, bool fin,
                         const uint8_t* data, size_t length) {
    Credit(id, length);
    const std::string bytes(reinterpret_cast<const char*>(data), length);
    stream.received += bytes;
    // Compared with all that has arrived, so a command split over two packets still works, though
    // its first part has been echoed by then. The wire code is the base plus the WebTransport
    // code; this plain sum holds for codes below 30, as the mapping then starts to skip values.
    if ((id & 2) == 0 && stream.received == "stop-me") {
      // Asks the client to stop sending, with WebTransport code 3.
      ngtcp2_conn_shutdown_stream_read(conn_, id, kWebTransportErrorFirst + 3);
      AddLog("stop sending sent " + std::to_string(id));
    } else if ((id & 2) == 0 && stream.received == "reset-me") {
      // Resets its sending direction with WebTransport code 9.
      ngtcp2_conn_shutdown_stream_write(conn_, id, kWebTransportErrorFirst + 9);
      AddLog("reset sent " + std::to_string(id));
    } else if ((id & 2) == 0) {
      // Bidirectional: echoed as it comes.
      WriteRaw(id, bytes, fin);
    } else if (fin) {
      AddLog("uni data " + stream.received);
      // A stream the server opens has to name its type and session before the data, or the client
      // could not assign it.
      std::string prefix;
      AppendQuicVarInt(&prefix, kWebTransportUni);
      AppendQuicVarInt(&prefix, static_cast<uint64_t>(session_id_));
      OpenRaw(true, prefix + "uni:" + stream.received);
    }
    if (fin) AddLog("stream fin " + std::to_string(id) + " " + stream.received);
    return 0;
  }

  bool OnRequest(int64_t id) {
    ClientStream& stream = client_[id];
    const std::string protocol = stream.headers[":protocol"];
    // A missing header reads as empty, so a plain GET of "/" at a.test is logged as "request GET
    // / a.test", with two spaces where the protocol would be.
    AddLog("request " + stream.headers[":method"] + " " + protocol + " " +
           stream.headers[":path"] + " " + stream.headers[":authority"]);
    // The priority the client gave the request (a PRIORITY_UPDATE on its
    // control stream, sent ahead of the request's own bytes).
    nghttp3_pri priority;
    if (nghttp3_conn_get_stream_priority(h3_, &priority, id) == 0) {
      AddLog("priority " + std::to_string(id) + " " +
             std::to_string(priority.urgency) + " " + std::to_string(priority.inc));
    }
    std::vector<std::pair<std::string, std::string>> response;
    if (stream.headers[":method"] == "CONNECT" && stream.headers[":path"] == "/refuse") {
      response = {{":status", "403"}};
    } else if (stream.headers[":method"] == "CONNECT" && protocol == "connect-udp") {
      stream.target_fd = ConnectTarget(stream.headers[":path"]);
      // No socket means a refusal when the test named targets; without any named target the tunnel
      // is the echoing kind.
      if (stream.target_fd < 0 && !udp_targets_.empty()) {
        response = {{":status", "403"}};
      } else {
        stream.connect_udp = true;
        response = {{":status", "200"}, {"capsule-protocol", "?1"}};
      }
    } else if (stream.headers[":method"] == "CONNECT" && protocol == "webtransport" &&
               !ClientSetting(kSettingsEnableWebTransport)) {
      // The client's SETTINGS did not offer WebTransport.
      response = {{":status", "400"}};
    } else if (stream.headers[":method"] == "CONNECT" && protocol == "webtransport") {
      stream.session = true;
      session_id_ = id;
      response = {{":status", "200"}, {"sec-webtransport-http3-draft", "draft02"}};
    } else if (stream.headers[":method"] == "CONNECT" && protocol == "websocket") {
      stream.websocket = true;
      AddLog("websocket version " + stream.headers["sec-websocket-version"] +
             " protocol " + stream.headers["sec-websocket-protocol"]);
      response = {{":status", "200"}};
      // The client's list is not searched: any offer of a subprotocol is answered with "chat".
      if (!stream.headers["sec-websocket-protocol"].empty())
        response.push_back({"sec-websocket-protocol", "chat"});
    } else {
      response = {{":status", "404"}};
    }
    // The entries point into response, which lives until the end of this function; with
    // NGHTTP3_NV_FLAG_NONE nghttp3 copies names and values on submit.
    std::vector<nghttp3_nv> fields;
    for (auto& [name, value] : response) {
      fields.push_back({reinterpret_cast<uint8_t*>(name.data()),
                        reinterpret_cast<uint8_t*>(value.data()), name.size(),
                        value.size(), NGHTTP3_NV_FLAG_NONE});
    }
    static constexpr nghttp3_data_reader kReader = {
        [](nghttp3_conn*, int64_t id, nghttp3_vec* vec, size_t count,
           uint32_t* flags, void* user, void*) -> nghttp3_ssize {
          ClientStream& stream = Self(user)->client_[id];
          size_t n = 0;
          // The strings stay in the deque until the stream ends.
          for (std::string& chunk : stream.body) {
            if (n == count) break;
            if (chunk.empty()) continue;
            // Moved to body_sent before its address is taken, since nghttp3 keeps the pointer and
            // short strings hold their bytes inside themselves. The emptied chunk is removed after
            // the loop, while chunks beyond count remain for the next call.
            stream.body_sent.push_back(std::move(chunk));
            chunk.clear();
            vec[n].base = reinterpret_cast<uint8_t*>(stream.body_sent.back().data());
            vec[n].len = stream.body_sent.back().size();
            ++n;
          }
          std::erase_if(stream.body, [](const std::string& s) { return s.empty(); });
          // The end is given along with the last chunks, or alone when nothing is left to send.
          // With neither data nor an end the stream is parked until nghttp3_conn_resume_stream is
          // called for it.
          if (stream.body.empty() && stream.body_fin) {
            *flags |= NGHTTP3_DATA_FLAG_EOF;
            stream.body_eof_given = true;
          } else if (n == 0) {
            return NGHTTP3_ERR_WOULDBLOCK;
          }
          return static_cast<nghttp3_ssize>(n);
        }};
    // Without a reader the headers are the entire response and the stream ends with them, as for
    // 403, 400 and 404.
    const bool tunnel = stream.connect_udp || stream.session || stream.websocket;
    if (nghttp3_conn_submit_response(h3_, id, fields.data(), fields.size(),
                                     tunnel ? &kReader : nullptr) != 0) {
      return false;
    }
    // The two bytes are frame type 1 (HEADERS) and length 0. The size is given explicitly, as a C
    // string would stop at the zero byte.
    if (stream.headers[":path"] == "/open-bidi")
      OpenRaw(false, std::string("\x01\x00", 2));
    if (stream.headers[":path"] == "/stateless-reset") SendStatelessReset();
    if (stream.session) {
      std::string bidi, uni;
      AppendQuicVarInt(&bidi, kWebTransportBidi);
      AppendQuicVarInt(&bidi, static_cast<uint64_t>(id));
      AppendQuicVarInt(&uni, kWebTransportUni);
      AppendQuicVarInt(&uni, static_cast<uint64_t>(id));
      OpenRaw(false, bidi + "server bidi");
      OpenRaw(true, uni + "server uni");
    }
    return true;
  }

  // Capsules on a CONNECT stream.
  void OnCapsuleBytes(int64_t id, std::string_view bytes) {
    ClientStream& stream = client_[id];
    stream.capsules.append(bytes);
    // One read may bring several capsules, or part of one; what is incomplete stays in capsules
    // for the next call.
    for (;;) {
      std::string_view rest = stream.capsules;
      uint64_t type = 0, length = 0;
      if (!ReadQuicVarInt(&rest, &type) || !ReadQuicVarInt(&rest, &length) ||
          rest.size() < length) {
        return;
      }
      const std::string payload(rest.substr(0, length));
      // Removes the header and the payload. A close capsule with reason "bye" has 2 bytes of type,
      // 1 of length and 7 of payload, so 3 + 7 = 10 bytes go. The payload was copied before,
      // because rest looks into the string changed here.
      stream.capsules.erase(0, stream.capsules.size() - rest.size() + length);
      if (type == kCloseCapsule && payload.size() >= 4) {
        // Network order: 00 00 00 2a gives 42. A close capsule shorter than these four bytes is
        // logged as an ordinary capsule.
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i)
          code = (code << 8) | static_cast<uint8_t>(payload[i]);
        AddLog("close " + std::to_string(code) + " " + payload.substr(4));
        // "keep open": the stream is left as it is.
        if (payload.substr(4) == "keep open") {
          stream.keep_open = true;
          continue;
        }
        stream.body_fin = true;
        nghttp3_conn_resume_stream(h3_, id);
      } else {
        AddLog("capsule " + std::to_string(type));
      }
    }
  }

  // WebSocket frames on a CONNECT stream: each whole frame is logged
  // ("websocket frame OPCODE masked|unmasked PAYLOAD") and echoed unmasked.
  void OnWebSocketBytes(int64_t id, std::string_view bytes) {
    ClientStream& stream = client_[id];
    stream.frames.append(bytes);
    for (;;) {
      // A reference into the buffer, so what is needed after the erase further down (first and
      // payload) is copied out before it.
      const std::string& in = stream.frames;
      if (in.size() < 2) return;
      const uint8_t first = static_cast<uint8_t>(in[0]);
      const bool masked = (static_cast<uint8_t>(in[1]) & 0x80) != 0;
      uint64_t length = static_cast<uint8_t>(in[1]) & 0x7f;
      size_t at = 2;
      // Lengths up to 125 are in the second byte itself; 126 means that two more bytes hold the
      // length and 127 that eight do. So fe 01 2c is a masked frame with 300 bytes.
      const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
      if (in.size() < at + extended) return;
      if (extended) {
        length = 0;
        for (size_t i = 0; i < extended; ++i)
          length = (length << 8) | static_cast<uint8_t>(in[at + i]);
        at += extended;
      }
      const size_t key_at = at;
      if (masked) at += 4;
      // Written as a subtraction because at + length could wrap around with a 64-bit length from
      // the client. An incomplete frame waits for more bytes.
      if (in.size() < at || in.size() - at < length) return;
      std::string payload = in.substr(at, static_cast<size_t>(length));
      if (masked) {
        for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= in[key_at + i % 4];
      }
      stream.frames.erase(0, at + static_cast<size_t>(length));
      const int opcode = first & 0x0f;
      AddLog("websocket frame " + std::to_string(opcode) +
             (masked ? " masked " : " unmasked ") +
             (payload.size() > 64 ? std::to_string(payload.size()) + " bytes"
                                  : payload));
      // The first byte is reused whole, so the final-fragment and reserved bits come back too. The
      // length is encoded anew in its shortest form without the mask bit: 300 bytes give 7e 01 2c.
      std::string frame(1, static_cast<char>(first));
      if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
      } else if (payload.size() < 65536) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
      } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
          frame += static_cast<char>((static_cast<uint64_t>(payload.size()) >> shift) & 0xff);
      }
      stream.body.push_back(frame + payload);
      // A close is answered with one and the stream ends.
      if (opcode == 8) stream.body_fin = true;
      // Wakes the body reader, which had reported that it had nothing to send.
      nghttp3_conn_resume_stream(h3_, id);
    }
  }

  void OnDatagramFrame(std::string_view payload) {
    uint64_t quarter = 0;
    if (!ReadQuicVarInt(&payload, &quarter)) return;
    // Datagrams name their stream by a quarter of its id, as request streams have ids divisible by
    // four: quarter 1 is stream 4. The lookup uses find so that a datagram for an unknown stream
    // is dropped without creating an entry.
    const int64_t id = static_cast<int64_t>(quarter * 4);
    auto it = client_.find(id);
    if (it == client_.end()) return;
    std::string prefix;
    AppendQuicVarInt(&prefix, quarter);
    // One version of the setting has to be on at both ends; ours in one version and the client's
    // in the other do not count.
    if (!(offer_rfc_datagrams_ && ClientSetting(kSettingsH3Datagram)) &&
        !(offer_draft04_datagrams_ && ClientSetting(kSettingsH3DatagramDraft04))) {
      // RFC 9297: no HTTP/3 datagrams to a client that did not allow them.
      AddLog("datagram not answered: no SETTINGS_H3_DATAGRAM from the client");
      return;
    }
    if (it->second.connect_udp) {
      uint64_t context = 0;
      if (!ReadQuicVarInt(&payload, &context) || context != 0) return;
      if (it->second.target_fd >= 0) {
        // Passed on as one UDP packet and counted if the socket took it whole. Nothing is retried,
        // as a tunnel may lose packets like any UDP path.
        if (send(it->second.target_fd, payload.data(), payload.size(), 0) ==
            static_cast<ssize_t>(payload.size())) {
          ++forwarded_to_target_;
        }
        return;
      }
      AddLog("datagram " + std::string(payload));
      // On stream 4 the payload "hi" is answered by 01 01 "for context 1" and then 01 00
      // "echo:hi".
      std::string other = prefix, echo = prefix;
      AppendQuicVarInt(&other, 1);
      other.append("for context 1");
      AppendQuicVarInt(&echo, 0);
      echo.append("echo:").append(payload);
      datagrams_.push_back(std::move(other));
      datagrams_.push_back(std::move(echo));
    } else if (it->second.session) {
      AddLog("datagram " + std::string(payload));
      if (payload == "close") {
        // The explicit size keeps the three zero bytes before 0x2a, which is 42. The capsule
        // travels on the CONNECT stream and not as a datagram, so it arrives reliably and ahead of
        // the FIN set with it.
        std::string capsule, close_payload = std::string("\0\0\0\x2a", 4) + "bye";
        AppendQuicVarInt(&capsule, kCloseCapsule);
        AppendQuicVarInt(&capsule, close_payload.size());
        capsule += close_payload;
        it->second.body.push_back(std::move(capsule));
        it->second.body_fin = true;
        nghttp3_conn_resume_stream(h3_, id);
        return;
      }
      datagrams_.push_back(prefix + std::string(payload));
    }
  }

  // Opens a stream and gives it its complete content, so our side ends with these bytes. When the
  // client's stream limit is used up, the content is dropped with a log line and not tried again.
  void OpenRaw(bool unidirectional, std::string bytes) {
    int64_t id = -1;
    const int rv = unidirectional ? ngtcp2_conn_open_uni_stream(conn_, &id, nullptr)
                                  : ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv != 0) {
      AddLog("cannot open a stream");
      return;
    }
    AddLog(std::string("opened ") + (unidirectional ? "uni " : "bidi ") +
           std::to_string(id));
    WriteRaw(id, std::move(bytes), true);
  }

  // What a server that lost the connection's state sends (RFC 9000 10.3).
  void SendStatelessReset() {
    // 40 random bytes and the 16-byte token make a packet of 56 bytes, which fits the 64 of
    // packet. It is sent directly, past ngtcp2 and Write, so it leaves before the response just
    // submitted.
    uint8_t random[40];
    RAND_bytes(random, sizeof(random));
    uint8_t packet[64];
    const ngtcp2_ssize n = ngtcp2_pkt_write_stateless_reset(
        packet, sizeof(packet), reset_token_, random, sizeof(random));
    AddLog("stateless reset " + std::to_string(n));
    if (n > 0) {
      sendto(fd_, packet, static_cast<size_t>(n), 0,
             reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_));
    }
  }

  void WriteRaw(int64_t id, std::string bytes, bool fin) {
    RawStream& stream = raw_[id];
    // Bytes for a stream that has already been finished are ignored. Empty bytes with fin add no
    // chunk but still make Write send the FIN.
    if (stream.fin) return;
    stream.end += bytes.size();
    if (!bytes.empty()) stream.chunks.push_back(std::move(bytes));
    stream.fin = fin;
  }

  // Our SETTINGS frame with what nghttp3 does not write.
  std::string RewriteSettings(std::string bytes) {
    // Expects the stream type, frame type 4 and a whole frame, as nghttp3 starts its control
    // stream; anything else is returned unchanged. The settings are appended to the payload and
    // the length is written anew, since it changes: kSettingsEnableWebTransport alone adds 5
    // bytes, 4 for the identifier and 1 for the value.
    std::string_view rest = bytes;
    uint64_t stream_type = 0, frame_type = 0, length = 0;
    if (!ReadQuicVarInt(&rest, &stream_type) || !ReadQuicVarInt(&rest, &frame_type) ||
        frame_type != 4 || !ReadQuicVarInt(&rest, &length) || rest.size() < length) {
      return bytes;
    }
    std::string payload(rest.substr(0, length));
    std::vector<uint64_t> settings = {kSettingsEnableWebTransport};
    if (offer_rfc_datagrams_) settings.push_back(kSettingsH3Datagram);
    if (offer_draft04_datagrams_) settings.push_back(kSettingsH3DatagramDraft04);
    for (uint64_t setting : settings) {
      AppendQuicVarInt(&payload, setting);
      AppendQuicVarInt(&payload, 1);
    }
    std::string out;
    AppendQuicVarInt(&out, stream_type);
    AppendQuicVarInt(&out, 4);
    AppendQuicVarInt(&out, payload.size());
    out += payload;
    for (const auto& [type, frame_payload] : control_frames_) {
      AppendQuicVarInt(&out, type);
      AppendQuicVarInt(&out, frame_payload.size());
      out += frame_payload;
      AddLog("control frame " + std::to_string(type));
    }
    // Whatever nghttp3 wrote behind its SETTINGS follows the extra control frames.
    out.append(rest.substr(length));
    return out;
  }

  void Write() {
    // Outside the loop on purpose: with the MORE flags ngtcp2 fills one packet over several calls,
    // and these have to get the same buffer.
    std::vector<uint8_t> buffer(kPacketSize);
    // Bounds the packets and frames of one turn, so that a long transfer cannot keep the thread
    // from reading, from its timers and from Stop.
    for (int guard = 0; guard < 10000; ++guard) {
      ngtcp2_path_storage storage;
      ngtcp2_path_storage_zero(&storage);
      ngtcp2_pkt_info info = {};
      ngtcp2_ssize n = 0;
      if (!datagrams_.empty() && handshake_done_ &&
          datagrams_.front().size() > kLargestDatagram) {
        // No packet of ours holds it (a forwarded path MTU probe, say):
        // dropped, as a real proxy would; queued, it would never go.
        AddLog("datagram dropped " + std::to_string(datagrams_.front().size()) +
               " bytes: larger than a packet");
        datagrams_.pop_front();
        continue;
      }
      if (!datagrams_.empty() && handshake_done_) {
        ngtcp2_vec vec = {reinterpret_cast<uint8_t*>(datagrams_.front().data()),
                          datagrams_.front().size()};
        int accepted = 0;
        n = ngtcp2_conn_writev_datagram(conn_, &storage.path, &info, buffer.data(),
                                        buffer.size(), &accepted,
                                        NGTCP2_WRITE_DATAGRAM_FLAG_MORE,
                                        datagram_id_, &vec, 1, NowNs());
        // Looked at before n, because a datagram can be accepted while n is NGTCP2_ERR_WRITE_MORE.
        // If n is 0 and it was not accepted, it stays at the front for the next Write.
        if (accepted) {
          ++datagram_id_;
          datagrams_.pop_front();
        }
        if (n == NGTCP2_ERR_WRITE_MORE) continue;
        // For instance a client that allows no DATAGRAM frames. The datagram is removed, or it
        // would block the streams behind it for good.
        if (n < 0) {
          if (!accepted) {
            AddLog("datagram dropped " + std::to_string(datagrams_.front().size()) +
                   " bytes: " + ngtcp2_strerror(static_cast<int>(n)));
            datagrams_.pop_front();
          }
          continue;
        }
      } else {
        int64_t id = -1;
        int fin = 0;
        nghttp3_vec vec[16];
        nghttp3_ssize count = 0;
        RawStream* raw = nullptr;
        // Streams of ours go before nghttp3's, lowest id first, so the streams a session opens can
        // leave ahead of its 200 response.
        for (auto& [raw_id, candidate] : raw_) {
          if (candidate.sent < candidate.end || (candidate.fin && !candidate.fin_sent)) {
            id = raw_id;
            raw = &candidate;
            break;
          }
        }
        if (raw) {
          uint64_t start = 0;
          // Finds the unsent part by walking the chunks with their offsets. With chunks of 5 and
          // 10 bytes and sent at 7, the first ends at 5 and is passed over; the second covers 5 to
          // 15, so 2 bytes are skipped and 8 are offered.
          for (std::string& chunk : raw->chunks) {
            const uint64_t end = start + chunk.size();
            if (end > raw->sent && count < 16) {
              const size_t skip = static_cast<size_t>(raw->sent > start ? raw->sent - start : 0);
              vec[count].base = reinterpret_cast<uint8_t*>(chunk.data()) + skip;
              vec[count].len = chunk.size() - skip;
              ++count;
            }
            start = end;
          }
          fin = raw->fin ? 1 : 0;
        } else if (h3_) {
          // With nothing to send this leaves id at -1, and the call to ngtcp2 below then writes
          // just acknowledgements, handshake data and the like.
          count = nghttp3_conn_writev_stream(h3_, &id, &fin, vec, 16);
          if (count < 0) return;
          if (id >= 0 && id == control_) {
            // nghttp3's control bytes are copied into raw_, the first time with the settings
            // rewritten. nghttp3 is told that its own, shorter bytes were written and
            // acknowledged, so its offsets stay consistent while the real stream has a different
            // length. The next round sends the copy.
            std::string bytes;
            for (nghttp3_ssize i = 0; i < count; ++i)
              bytes.append(reinterpret_cast<const char*>(vec[i].base), vec[i].len);
            const size_t taken = bytes.size();
            WriteRaw(control_, control_rewritten_ ? bytes : RewriteSettings(bytes), false);
            control_rewritten_ = true;
            nghttp3_conn_add_write_offset(h3_, id, taken);
            nghttp3_conn_add_ack_offset(h3_, id, taken);
            continue;
          }
        }
        // Stays -1 when no stream frame went into the packet. 0 is a result of its own, a frame
        // with nothing but FIN, and nghttp3 has to be told of that too.
        ngtcp2_ssize accepted = -1;
        uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        n = ngtcp2_conn_writev_stream(conn_, &storage.path, &info, buffer.data(),
                                      buffer.size(), &accepted, flags, id,
                                      reinterpret_cast<const ngtcp2_vec*>(vec),
                                      static_cast<size_t>(count), NowNs());
        // Before the error checks, because NGTCP2_ERR_WRITE_MORE is negative and yet means the
        // bytes were taken; missing them here would send them twice.
        if (raw && accepted >= 0) {
          raw->sent += static_cast<uint64_t>(accepted);
          if (raw->fin && raw->sent == raw->end) raw->fin_sent = true;
        }
        if (n < 0) {
          if (raw && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR)) {
            // Given up: this server does not wait for credit.
            raw->sent = raw->end;
            raw->fin_sent = true;
            continue;
          }
          if (raw && n == NGTCP2_ERR_WRITE_MORE) continue;
          if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
            // nghttp3 stops offering the stream until extend_max_stream_data unblocks it;
            // otherwise this loop would get the same stream again at once.
            nghttp3_conn_block_stream(h3_, id);
            continue;
          }
          // Our side of the stream is already shut, by a reset or at the client's wish, so nghttp3
          // is told to write no more on it.
          if (n == NGTCP2_ERR_STREAM_SHUT_WR) {
            nghttp3_conn_shutdown_stream_write(h3_, id);
            continue;
          }
          if (n == NGTCP2_ERR_WRITE_MORE) {
            nghttp3_conn_add_write_offset(h3_, id, static_cast<size_t>(accepted));
            continue;
          }
          AddLog("write error " + std::string(ngtcp2_strerror(static_cast<int>(n))));
          return;
        }
        if (!raw && accepted >= 0 && id >= 0)
          nghttp3_conn_add_write_offset(h3_, id, static_cast<size_t>(accepted));
      }
      // Nothing to send, or congestion control allows nothing now. A later turn tries again after
      // an acknowledgement or a timer.
      if (n == 0) return;
      // The result is not checked: a packet the socket did not take counts as lost and ngtcp2
      // repeats what matters in it.
      sendto(fd_, buffer.data(), static_cast<size_t>(n), 0,
             reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_));
      ngtcp2_conn_update_pkt_tx_time(conn_, NowNs());
    }
  }

  // Works with any part missing, so it also serves a failed Accept and Stop. The libraries are
  // deleted first because they hold pointers into client_ and raw_ and to the SSL. The settings
  // made before Start, the log and the forwarding counters are left, so the next client meets the
  // same server.
  void DropConnection() {
    if (h3_) nghttp3_conn_del(h3_);
    h3_ = nullptr;
    if (conn_) ngtcp2_conn_del(conn_);
    conn_ = nullptr;
    ssl_.reset();
    for (auto& [id, stream] : client_)
      if (stream.target_fd >= 0) close(stream.target_fd);
    client_.clear();
    raw_.clear();
    datagrams_.clear();
    handshake_done_ = false;
    remote_params_set_ = false;
    control_rewritten_ = false;
    control_ = -1;
    session_id_ = -1;
    client_settings_.clear();
  }

  bssl::UniquePtr<SSL_CTX> ctx_;
  bssl::UniquePtr<SSL> ssl_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  sockaddr_in peer_ = {};
  sockaddr_in local_ = {};
  ngtcp2_cid scid_ = {};
  ngtcp2_cid odcid_ = {};
  uint8_t reset_token_[NGTCP2_STATELESS_RESET_TOKENLEN] = {};
  ngtcp2_conn* conn_ = nullptr;
  nghttp3_conn* h3_ = nullptr;
  bool handshake_done_ = false;
  bool remote_params_set_ = false;
  QuicCipherSuite suite_ = QuicCipherSuite::kAes128GcmSha256;
  bool control_rewritten_ = false;
  int64_t control_ = -1;
  int64_t session_id_ = -1;
  std::map<int64_t, ClientStream> client_;
  std::map<int64_t, RawStream> raw_;
  std::map<uint64_t, uint64_t> client_settings_;
  CertCompressor compress_ = nullptr;
  std::optional<std::string> alps_;
  std::vector<std::pair<uint64_t, std::string>> control_frames_;
  bool offer_rfc_datagrams_ = true;
  bool offer_draft04_datagrams_ = false;
  // Complete payloads of DATAGRAM frames, quarter stream id included, in the order they will be
  // sent.
  std::deque<std::string> datagrams_;
  uint64_t datagram_id_ = 0;
  std::map<std::string, uint16_t> udp_targets_;
  // Atomic because the test reads the counters while the server's thread raises them.
  std::atomic<uint64_t> forwarded_to_target_{0};
  std::atomic<uint64_t> forwarded_from_target_{0};

  // Guards log_ alone. The other members are either set before the thread starts or used by that
  // thread until it is joined.
  std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace net::test

#endif  // NET_QUIC_NGTCP2_HTTP3_TEST_SERVER_FOR_TESTING_H_
