// SharedDictionaryHeaderCheckerSourceStream: the first bytes of a body
// compressed against a shared dictionary name that dictionary. "dcb"
// bodies start with the four bytes FF 44 43 42 and "dcz" bodies with the
// eight bytes of a skippable zstd frame of 32 bytes (5E 2A 4D 18 20 00 00
// 00), each followed by the SHA-256 of the dictionary. The checker reads
// that header from its upstream as soon as it is made and compares it with
// the dictionary the request offered; reads wait until the comparison is
// done, then see the bytes after the header, or fail with
// ERR_UNEXPECTED_CONTENT_DICTIONARY_HEADER when the header is not the
// expected one (a body that ends inside it included).

#ifndef NET_FILTER_SHARED_DICTIONARY_HEADER_CHECKER_SOURCE_STREAM_H_
#define NET_FILTER_SHARED_DICTIONARY_HEADER_CHECKER_SOURCE_STREAM_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_errors.h"
#include "net/filter/source_stream.h"

namespace net {

class SharedDictionaryHeaderCheckerSourceStream : public SourceStream {
 public:
  enum class HeaderKind { kBrotli, kZstd };

  static constexpr size_t kBrotliHeaderSize = 4 + 32;
  static constexpr size_t kZstdHeaderSize = 8 + 32;

  SharedDictionaryHeaderCheckerSourceStream(
      std::unique_ptr<SourceStream> upstream, HeaderKind kind,
      const std::array<uint8_t, 32>& dictionary_hash);
  SharedDictionaryHeaderCheckerSourceStream(
      const SharedDictionaryHeaderCheckerSourceStream&) = delete;
  SharedDictionaryHeaderCheckerSourceStream& operator=(
      const SharedDictionaryHeaderCheckerSourceStream&) = delete;
  ~SharedDictionaryHeaderCheckerSourceStream() override;

  // SourceStream:
  [[nodiscard]] int Read(NetBuffer* buffer, int size,
                         NetCompletionCallback callback) override;
  std::string DescribeChain() const override;
  bool HasMoreBytes() const override;

  // ERR_IO_PENDING until the header was read and compared.
  int header_check_result() const { return header_check_result_; }

 private:
  // Reads the header until it is complete or a read waits.
  void ReadHeader();
  void OnHeaderRead(int result);
  // Takes an upstream result for the header; false when reading must stop.
  [[nodiscard]] bool HeaderReadDone(int result);
  int CompareHeader();
  // Runs the read that waited for the check.
  void ResumePendingRead();
  void OnPendingReadDone(int result);

  const std::unique_ptr<SourceStream> upstream_;
  const HeaderKind kind_;
  const std::array<uint8_t, 32> dictionary_hash_;
  // The header's bytes; the window is the part still to read.
  NetBufferRef<ConsumableNetBuffer> header_buffer_;
  int header_check_result_ = ERR_IO_PENDING;
  NetBufferRef<NetBuffer> pending_buffer_;
  int pending_size_ = 0;
  NetCompletionCallback pending_callback_;
};

}  // namespace net

#endif  // NET_FILTER_SHARED_DICTIONARY_HEADER_CHECKER_SOURCE_STREAM_H_
