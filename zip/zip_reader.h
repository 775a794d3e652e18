// ZipReader: walks the entries of a zip archive read through an open
// descriptor and extracts them one at a time. Entry names are converted
// from the archive's encoding (UTF-8 unless set) and normalised to relative
// paths that cannot leave a target directory: "." and ".." components
// become "DOT" and "UP", a leading "/" becomes "ROOT", and characters that
// file systems refuse become U+FFFD.

#ifndef ZIP_ZIP_READER_H_
#define ZIP_ZIP_READER_H_

#include <cstdint>
#include <limits>
#include <string>

#include "base/files/file_path.h"
#include "base/time/time.h"
#include "zip/entry_writer.h"

namespace zip {

struct ZipEntry {
  // The stored name, or the UTF-8 name of the Unicode path extra field.
  std::string raw_name;
  // Normalised relative path.
  base::FilePath path;
  int64_t size = 0;
  // The 1970 epoch when the stored date is not a valid time.
  base::WallTime modified;
  bool is_directory = false;
  // An empty name, or a file name whose last component is "." or "..".
  bool is_unsafe = false;
  bool is_encrypted = false;
  bool uses_aes = false;
  int mode_bits = 0;
  bool is_link = false;
};

class ZipReader {
 public:
  static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

  ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  // Empty means UTF-8.
  void SetEncoding(std::string encoding) { encoding_ = std::move(encoding); }
  void SetPassword(std::string password) { password_ = std::move(password); }

  // The descriptor stays the caller's and must outlive the reader.
  [[nodiscard]] bool OpenDescriptor(int fd);
  // The next entry, or null at the end or after an error (see IsOk).
  const ZipEntry* NextEntry();
  bool IsOk() const { return ok_; }
  int64_t num_entries() const { return num_entries_; }

  // Passes at most `max_bytes` of the current entry to `writer`; false when
  // the entry is longer or anything fails (the writer is then abandoned).
  // `*bytes_written` (optional) receives the count passed on.
  [[nodiscard]] bool ExtractEntry(EntryWriter& writer,
                                  uint64_t max_bytes = kNoLimit,
                                  uint64_t* bytes_written = nullptr);
  [[nodiscard]] bool ExtractEntryToText(uint64_t max_bytes,
                                        std::string* output);
  void Close();

 private:
  struct DescriptorStream;

  [[nodiscard]] bool ReadEntryInfo();
  [[nodiscard]] bool NormaliseName();

  std::string encoding_;
  std::string password_;
  void* zip_file_ = nullptr;  // unzFile
  DescriptorStream* stream_ = nullptr;
  int64_t num_entries_ = 0;
  int64_t next_index_ = 0;
  bool reached_end_ = true;
  bool ok_ = false;
  ZipEntry entry_;
};

// The name of a minizip result code for log lines.
std::string UnzipErrorName(int code);

}  // namespace zip

#endif  // ZIP_ZIP_READER_H_
