/*
 * Turns uploaded base64 text into one file on disk and replies with its path. The decoded bytes
 * are first unpacked as a complete zip archive. If that fails, they are parsed as a lone local
 * entry, wrapped in a new one-entry archive and unpacked again through the same zip library.
 * Parsing yields views into the uploaded bytes, which therefore have to stay alive until the
 * rebuilt archive is written. Each upload gets a new directory inside the session's temporary
 * directory, because the final step counts what the directory holds.
 */
#include "webdriver/upload_file.h"

#include <cstdint>
#include <string_view>

#include "base/base_paths.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/session.h"
#include "zip/zip.h"

namespace webdriver {

namespace {

// Zip numbers are little-endian, so this value appears in the bytes as 50 4b 03 04, which starts
// with "PK".
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
constexpr uint16_t kDataDescriptorFlag = 0x0008;
// Four 32-bit fields: signature, crc, compressed size and uncompressed size.
constexpr size_t kDataDescriptorSize = 16;
constexpr uint16_t kVersionMadeBy = 20;

CommandStatus UnknownError(const std::string& message) {
  return CommandStatus::UnknownError(message);
}

// Sequential little-endian reads; each fails, leaving the position, when
// fewer bytes remain than it needs.
class LittleEndianReader {
 public:
  explicit LittleEndianReader(std::string_view data) : data_(data) {}

  // Reads into a wider local first, so `*out` keeps its old value when the read fails.
  bool ReadU16(uint16_t* out) {
    uint32_t value = 0;
    if (!ReadUnsigned(2, &value)) return false;
    *out = static_cast<uint16_t>(value);
    return true;
  }
  bool ReadU32(uint32_t* out) { return ReadUnsigned(4, out); }
  // Hands out a view into the reader's data, not a copy; the bytes behind the reader must outlive
  // it.
  bool ReadBytes(size_t count, std::string_view* out) {
    if (data_.size() < count) return false;
    *out = data_.substr(0, count);
    data_.remove_prefix(count);
    return true;
  }
  std::string_view rest() const { return data_; }

 private:
  bool ReadUnsigned(size_t count, uint32_t* out) {
    if (data_.size() < count) return false;
    uint32_t value = 0;
    // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
    // bits. The bytes 50 4b give 0x50 | 0x4b << 8 = 0x4b50.
    for (size_t i = 0; i < count; ++i)
      value |= uint32_t{static_cast<uint8_t>(data_[i])} << (8 * i);
    data_.remove_prefix(count);
    *out = value;
    return true;
  }

  std::string_view data_;
};

void AppendU16(uint16_t value, std::string* out) {
  out->push_back(static_cast<char>(value & 0xff));
  out->push_back(static_cast<char>(value >> 8));
}

void AppendU32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The fields of a local file header, with the entry's data.
struct LocalEntry {
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  // These three views point into the uploaded bytes, so an entry must not be used after them.
  std::string_view name;
  std::string_view extra;
  std::string_view data;
};

// Fields are read in the order they are stored, and the first one that does not fit names the
// error. On failure `entry` may be partly filled and should be dropped.
CommandStatus ReadLocalHeader(LittleEndianReader* reader, LocalEntry* entry) {
  uint32_t signature = 0;
  if (!reader->ReadU32(&signature) || signature != kLocalHeaderSignature)
    return UnknownError("invalid file header signature");
  if (!reader->ReadU16(&entry->version_needed))
    return UnknownError("invalid version");
  if (!reader->ReadU16(&entry->flags)) return UnknownError("invalid bit flag");
  if (!reader->ReadU16(&entry->method))
    return UnknownError("invalid compression method");
  if (!reader->ReadU16(&entry->time))
    return UnknownError("invalid file last modified time");
  if (!reader->ReadU16(&entry->date))
    return UnknownError("invalid file last modified date");
  if (!reader->ReadU32(&entry->crc)) return UnknownError("invalid crc");
  if (!reader->ReadU32(&entry->compressed_size))
    return UnknownError("invalid compressed size");
  if (!reader->ReadU32(&entry->uncompressed_size))
    return UnknownError("invalid uncompressed size");
  // Both lengths precede the name and the extra field, so they are read together before either of
  // the two.
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  if (!reader->ReadU16(&name_length)) return UnknownError("invalid name length");
  if (!reader->ReadU16(&extra_length))
    return UnknownError("invalid field length");
  if (!reader->ReadBytes(name_length, &entry->name))
    return UnknownError("invalid name");
  if (!reader->ReadBytes(extra_length, &entry->extra))
    return UnknownError("invalid fields");
  return CommandStatus();
}

// The data that follows the header: up to a trailing data descriptor,
// whose values then replace the header's, or exactly the header's
// compressed size.
CommandStatus ReadEntryData(LittleEndianReader* reader, LocalEntry* entry) {
  std::string_view rest = reader->rest();
  // With the flag set the header's sizes are not consulted. The descriptor is taken to be the last
  // 16 bytes and the data is what lies before it: 58 remaining bytes mean 42 bytes of data.
  if (entry->flags & kDataDescriptorFlag) {
    if (rest.size() < kDataDescriptorSize)
      return UnknownError("too small for data descriptor");
    entry->data = rest.substr(0, rest.size() - kDataDescriptorSize);
    LittleEndianReader descriptor(rest.substr(entry->data.size()));
    uint32_t signature = 0;
    uint32_t compressed_size = 0;
    // The results of these four reads can be ignored, since the size check above guarantees that
    // exactly 16 bytes are here.
    descriptor.ReadU32(&signature);
    descriptor.ReadU32(&entry->crc);
    descriptor.ReadU32(&compressed_size);
    descriptor.ReadU32(&entry->uncompressed_size);
    if (signature != kDataDescriptorSignature)
      return UnknownError("invalid data descriptor signature");
    // `entry->compressed_size` is not updated from the descriptor; from here on the length of
    // `data` is the size that counts.
    if (compressed_size != entry->data.size())
      return UnknownError("compressed data does not match data descriptor");
    // The rebuilt archive carries the descriptor's values in its headers
    // and no descriptor; with the flag left set, strict readers would look
    // for one after the data.
    entry->flags &= ~kDataDescriptorFlag;
    return CommandStatus();
  }
  if (!reader->ReadBytes(entry->compressed_size, &entry->data))
    return UnknownError("invalid compressed data");
  // Without a descriptor the entry has to end exactly where its data does; a single extra byte
  // makes it fail.
  if (!reader->rest().empty())
    return UnknownError("leftover data after zip entry");
  return CommandStatus();
}

// The fields that the local and the central headers share, from the
// version needed to the extra field length.
void AppendCommonFields(const LocalEntry& entry, std::string* out) {
  AppendU16(entry.version_needed, out);
  AppendU16(entry.flags, out);
  AppendU16(entry.method, out);
  AppendU16(entry.time, out);
  AppendU16(entry.date, out);
  AppendU32(entry.crc, out);
  // The size comes from the data itself, because the header's own field may be out of date when a
  // descriptor supplied the values.
  AppendU32(static_cast<uint32_t>(entry.data.size()), out);
  AppendU32(entry.uncompressed_size, out);
  AppendU16(static_cast<uint16_t>(entry.name.size()), out);
  AppendU16(static_cast<uint16_t>(entry.extra.size()), out);
}

// Lays out the local header with its data, then the central directory with its one header, then
// the end record. The name and the extra field are written twice, since both headers carry them.
std::string WriteSingleEntryArchive(const LocalEntry& entry) {
  std::string archive;
  AppendU32(kLocalHeaderSignature, &archive);
  AppendCommonFields(entry, &archive);
  archive.append(entry.name);
  archive.append(entry.extra);
  archive.append(entry.data);

  // Must be taken before the central header is appended. A 5-byte name, no extra field and 40
  // bytes of data give 30 + 5 + 40 = 75.
  const size_t central_offset = archive.size();
  AppendU32(kCentralHeaderSignature, &archive);
  AppendU16(kVersionMadeBy, &archive);
  AppendCommonFields(entry, &archive);
  AppendU16(0, &archive);  // comment length
  AppendU16(0, &archive);  // disk number
  AppendU16(0, &archive);  // internal attributes
  AppendU32(0, &archive);  // external attributes
  // Zero is right because the local header is the first thing in the archive; a prefix would have
  // to be counted here.
  AppendU32(0, &archive);  // offset of the local header
  archive.append(entry.name);
  archive.append(entry.extra);
  // Covers the 46 fixed bytes plus name and extra field, and has to be measured before the end
  // record is added.
  const size_t central_size = archive.size() - central_offset;

  AppendU32(kEndOfCentralDirectorySignature, &archive);
  AppendU16(0, &archive);  // this disk
  AppendU16(0, &archive);  // disk of the central directory
  AppendU16(1, &archive);  // entries on this disk
  AppendU16(1, &archive);  // entries in all
  AppendU32(static_cast<uint32_t>(central_size), &archive);
  AppendU32(static_cast<uint32_t>(central_offset), &archive);
  AppendU16(0, &archive);  // comment length
  return archive;
}

}  // namespace

bool EnsureSessionTempDir(RetryingTempDir* dir) {
  if (dir->IsValid()) return true;
  // A path without a valid directory belongs to one that was made earlier and is gone. Take()
  // gives that path up before a new directory is made.
  if (!dir->GetPath().empty()) dir->Take();
  return dir->CreateUniqueTempDir(base::ScopedTempDirPrefix());
}

CommandStatus ExtractZipArchive(const base::FilePath& directory,
                                const std::string& bytes) {
  // Owns the archive file, so the file goes away on each return below, after the unpacking is
  // done.
  base::ScopedTempDir scratch;
  if (!scratch.CreateUniqueTempDir(base::ScopedTempDirPrefix()))
    return UnknownError("unable to create temp dir");
  const base::FilePath archive = scratch.GetPath().Append("temp.zip");
  if (!base::WriteFile(archive, bytes))
    return UnknownError("could not write file to temp dir");
  if (!zip::UnzipArchive(archive, directory, zip::UnzipSettings(),
                         /*allow_symlinks=*/false)) {
    return UnknownError("could not unzip archive");
  }
  return CommandStatus();
}

CommandStatus RebuildSingleEntryArchive(const std::string& bytes,
                                        std::string* archive) {
  LittleEndianReader reader(bytes);
  LocalEntry entry;
  CommandStatus status = ReadLocalHeader(&reader, &entry);
  if (status.IsOk()) status = ReadEntryData(&reader, &entry);
  // Returning here leaves `*archive` untouched, so callers see either a complete archive or their
  // old string.
  if (status.IsError()) return status;
  *archive = WriteSingleEntryArchive(entry);
  return CommandStatus();
}

CommandStatus UnzipSingleFile(const base::FilePath& directory,
                              const std::string& bytes, base::FilePath* file) {
  // The first error is kept while the fallback runs: if both fail, the message shows the two
  // reasons, as either reading may be the one the client meant.
  CommandStatus archive_status = ExtractZipArchive(directory, bytes);
  if (archive_status.IsError()) {
    std::string rebuilt;
    CommandStatus entry_status = RebuildSingleEntryArchive(bytes, &rebuilt);
    if (entry_status.IsOk())
      entry_status = ExtractZipArchive(directory, rebuilt);
    if (entry_status.IsError()) {
      return UnknownError("archive error: (" + archive_status.message() +
                          "), entry error: (" + entry_status.message() + ")");
    }
  }

  // Looks at the top level alone and counts directories as entries, so a file next to a directory
  // is reported as multiple files.
  base::FileEnumerator entries(
      directory, /*recursive=*/false,
      base::FileEnumerator::ENUM_FILES | base::FileEnumerator::ENUM_DIRECTORIES);
  base::FilePath first = entries.Next();
  // Next() gives an empty path at the end of the listing. An archive without entries unpacks
  // without error and is caught here.
  if (first.empty()) return UnknownError("contained 0 files");
  if (!entries.Next().empty()) return UnknownError("contained multiple files");
  *file = first;
  return CommandStatus();
}

CommandStatus ExecuteUploadFile(Session* session, const base::DictValue& params,
                                std::unique_ptr<base::Value>* value) {
  const std::string* text = base::DictFindString(params, "file");
  if (!text) return CommandStatus::InvalidArgument("missing or invalid 'file'");
  std::string bytes;
  if (!Base64DecodeIgnoringNewlines(*text, &bytes))
    return UnknownError("unable to decode 'file'");

  base::FilePath upload_dir;
  // The order matters: the session's directory must exist before the "upload" directory can be
  // made inside it.
  if (!EnsureSessionTempDir(&session->temp_dir) ||
      !base::CreateTemporaryDirInDir(session->temp_dir.GetPath(), "upload",
                                     &upload_dir)) {
    return UnknownError("unable to create temp dir");
  }

  base::FilePath file;
  // `upload_dir` was just made and is empty, so the one-entry count sees this upload and nothing
  // from earlier ones.
  CommandStatus status = UnzipSingleFile(upload_dir, bytes, &file);
  if (status.IsError())
    return CommandStatus::UnknownError("unable to unzip 'file'", status);
  *value = base::ValueNewOnHeap(base::ValueFromString(file.value()));
  return CommandStatus();
}

}  // namespace webdriver
