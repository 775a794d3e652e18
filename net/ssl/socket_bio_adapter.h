// SocketBIOAdapter: presents a connected StreamSocket to the TLS library as
// a BIO. Reads take one transport read at a time into a buffer and hand it
// to the library in pieces (it reads record headers and bodies
// separately); writes go into a ring buffer flushed to the socket in the
// background, so the library never waits on a single socket write. The
// delegate hears when reading or writing can make progress again.
//
// Transport errors reach the library as NetErrors on its error queue, and
// come back out of the failed library call unchanged. End of stream is
// ERR_CONNECTION_CLOSED here, so the layer above never takes it for data.
//
// Network thread only.

#ifndef NET_SSL_SOCKET_BIO_ADAPTER_H_
#define NET_SSL_SOCKET_BIO_ADAPTER_H_

#include <openssl/bio.h>

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/socket/stream_socket.h"

namespace net {

class SocketBIOAdapter {
 public:
  class Delegate {
   public:
    // The transport has data, or an error, for a blocked read.
    virtual void OnReadReady() = 0;
    // The write ring has room again after being full.
    virtual void OnWriteReady() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // `socket` and `delegate` are not owned and must outlive the adapter.
  SocketBIOAdapter(StreamSocket* socket, int read_buffer_capacity,
                   int write_buffer_capacity, Delegate* delegate);
  SocketBIOAdapter(const SocketBIOAdapter&) = delete;
  SocketBIOAdapter& operator=(const SocketBIOAdapter&) = delete;
  ~SocketBIOAdapter();

  // Install with SSL_set0_rbio / SSL_set0_wbio after taking a reference.
  BIO* bio() { return bio_.get(); }

  // Transport bytes the library has not taken yet.
  bool HasPendingReadData() const { return read_result_ > 0; }

 private:
  [[nodiscard]] static int BIOReadWrapper(BIO* bio, char* out, int len);
  [[nodiscard]] static int BIOWriteWrapper(BIO* bio, const char* in, int len);
  static long BIOCtrl(BIO* bio, int cmd, long larg, void* parg);
  static const BIO_METHOD* BIOMethod();
  static SocketBIOAdapter* GetAdapter(BIO* bio);

  [[nodiscard]] int BIORead(char* out, int len);
  [[nodiscard]] int BIOWrite(const char* in, int len);
  void HandleSocketReadResult(int result);
  void OnSocketReadComplete(int result);
  void OnSocketReadIfReadyComplete(int result);
  void SocketWrite();
  void HandleSocketWriteResult(int result);
  void OnSocketWriteComplete(int result);
  void CallOnReadReady();
  int WriteSpaceAfterOffset() const;

  bssl::UniquePtr<BIO> bio_;
  StreamSocket* socket_;

  int read_buffer_capacity_;
  NetBufferRef<SizedNetBuffer> read_buffer_;
  int read_offset_ = 0;
  // 0: nothing buffered; ERR_IO_PENDING: a socket read is pending; > 0:
  // bytes in `read_buffer_`; other negative values: the sticky read error.
  int read_result_ = 0;

  int write_buffer_capacity_;
  // A ring: its offset is the read position.
  NetBufferRef<ResizableNetBuffer> write_buffer_;
  int write_buffer_used_ = 0;
  // 0, ERR_IO_PENDING while a socket write runs, or a sticky error.
  int write_error_ = 0;

  Delegate* delegate_;
  base::WeakHandleFactory<SocketBIOAdapter> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SSL_SOCKET_BIO_ADAPTER_H_
