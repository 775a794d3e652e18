// Where the bytes of one extracted zip entry go: a file that is created for
// it, or a string.

#ifndef ZIP_ENTRY_WRITER_H_
#define ZIP_ENTRY_WRITER_H_

#include <cstdint>
#include <string>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/time/time.h"

namespace zip {

class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  // Called once before the first Write.
  [[nodiscard]] virtual bool Prepare() = 0;
  [[nodiscard]] virtual bool Write(const char* data, int length) = 0;
  virtual void SetModifiedTime(base::WallTime time) = 0;
  // `mode` holds the entry's nine permission bits.
  virtual void SetMode(int mode) = 0;
  // Called instead of the last two when extraction failed.
  virtual void Abandon() = 0;
};

// Writes into an open file; only execute bits of the mode are taken over.
class FileEntryWriter : public EntryWriter {
 public:
  explicit FileEntryWriter(base::File file);
  ~FileEntryWriter() override;

  [[nodiscard]] bool Prepare() override;
  [[nodiscard]] bool Write(const char* data, int length) override;
  void SetModifiedTime(base::WallTime time) override;
  void SetMode(int mode) override;
  void Abandon() override;

 protected:
  FileEntryWriter() = default;
  base::File file_;
  int64_t bytes_written_ = 0;
};

// Creates `path` (and its parent directories) exclusively: an existing file
// is never overwritten. A partly written file is removed on Abandon.
class NewFileEntryWriter : public FileEntryWriter {
 public:
  explicit NewFileEntryWriter(base::FilePath path);
  ~NewFileEntryWriter() override;

  [[nodiscard]] bool Prepare() override;
  void Abandon() override;

 private:
  const base::FilePath path_;
};

// Appends to a string.
class StringEntryWriter : public EntryWriter {
 public:
  explicit StringEntryWriter(std::string* output) : output_(output) {}

  [[nodiscard]] bool Prepare() override { return true; }
  [[nodiscard]] bool Write(const char* data, int length) override {
    output_->append(data, static_cast<size_t>(length));
    return true;
  }
  void SetModifiedTime(base::WallTime) override {}
  void SetMode(int) override {}
  void Abandon() override {}

 private:
  std::string* const output_;
};

// The path as log lines show it: quoted when INFO lines are written, else
// "(redacted)".
std::string PathForLog(const base::FilePath& path);

}  // namespace zip

#endif  // ZIP_ENTRY_WRITER_H_
