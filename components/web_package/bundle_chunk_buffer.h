// The received bytes of a bundle as a list of immutable, shared chunks laid
// back to back from position 0.

#ifndef COMPONENTS_WEB_PACKAGE_BUNDLE_CHUNK_BUFFER_H_
#define COMPONENTS_WEB_PACKAGE_BUNDLE_CHUNK_BUFFER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace web_package {

class BundleChunkBuffer {
 public:
  struct Chunk {
    uint64_t position;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t end() const { return position + bytes->size(); }
  };

  BundleChunkBuffer();
  BundleChunkBuffer(const BundleChunkBuffer&);
  BundleChunkBuffer& operator=(const BundleChunkBuffer&);
  ~BundleChunkBuffer();

  // Adds a copy of `bytes` at the end; nothing for no bytes.
  void Append(std::span<const uint8_t> bytes);
  bool ContainsAll(uint64_t offset, uint64_t length) const;
  uint64_t GetAvailableLength(uint64_t offset, uint64_t max_length) const;
  // Copies up to `max_length` available bytes from `offset`; returns the
  // count copied.
  uint64_t ReadData(uint64_t offset, uint64_t max_length, uint8_t* out) const;
  // A buffer sharing the chunks that hold the available part of the range,
  // with the range it covers; nothing when no byte of it is available.
  struct ChunkBufferDataSource {
    std::vector<Chunk> chunks;
    uint64_t offset;
    uint64_t length;
    // Copies from `offset` within the range; the count copied.
    uint64_t Read(uint64_t offset, std::span<uint8_t> out) const;
  };
  [[nodiscard]] std::optional<ChunkBufferDataSource> CreateDataSource(uint64_t offset,
                                            uint64_t max_length) const;

  uint64_t start_pos() const;
  uint64_t end_pos() const;
  uint64_t size() const { return end_pos() - start_pos(); }

 private:
  // The index of the chunk holding `position`, or nothing.
  std::optional<size_t> FindChunk(uint64_t position) const;
  std::vector<Chunk> chunks_;
};

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_BUNDLE_CHUNK_BUFFER_H_
