/*
 * Walks a zip archive with minizip and hands out one entry at a time, with its name decoded and
 * rewritten as a relative path. OpenDescriptor connects minizip to the caller's descriptor through
 * a set of callbacks; NextEntry then moves minizip's cursor and refills the single `entry_`, which
 * ReadEntryInfo and NormaliseName build together. ExtractEntry works on whatever entry the cursor
 * stands on, so it needs a NextEntry that returned non-null before it. The pointer NextEntry gives
 * out always refers to the same object, whose contents change with the next call.
 */
#include "zip/zip_reader.h"

#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "base/logging.h"
#include "base/strings/utf_string_conversions.h"
#include "base/time/exploded_time.h"

namespace zip {

namespace {

// The zip format stores a name's length in 16 bits, so no stored name is longer than this.
constexpr size_t kMaxNameLength = 65535;
constexpr int kReadChunk = 8192;
constexpr uint16_t kUnicodePathExtraId = 0x7075;

unzFile Handle(void* file) { return static_cast<unzFile>(file); }

// Reads `count` bytes, lowest first, by starting at the last one: 0x75 0x70 gives 0x70, then
// 0x7075. `count` may be at most 4, the width of the result.
uint32_t LittleEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Whether the file is a zip archive without entries: its end record alone
// (with the record's comment) at offset 0. The unzip library cannot open
// one, since it takes an end record found at offset 0 for none found.
bool IsArchiveWithoutEntries(int fd) {
  constexpr size_t kEndRecordSize = 22;
  struct stat status;
  // The record may be followed by a comment of up to 0xffff bytes, so sizes from 22 to 65557 are
  // possible. Anything else is ruled out without reading.
  if (fstat(fd, &status) != 0 || status.st_size < 22 ||
      status.st_size > static_cast<off_t>(kEndRecordSize + 0xffff)) {
    return false;
  }
  unsigned char record[kEndRecordSize];
  if (pread(fd, record, kEndRecordSize, 0) !=
      static_cast<ssize_t>(kEndRecordSize)) {
    return false;
  }
  // These bytes hold the record's disk numbers, entry counts, and directory size and offset. All
  // of them are zero when there are no entries, so a single non-zero byte sends the archive down
  // the ordinary path.
  const bool all_zero = [&] {
    for (size_t i = 4; i < 20; ++i) {
      if (record[i] != 0) return false;
    }
    return true;
  }();
  // The last two bytes of the record give the comment's length, which must account for the rest of
  // the file exactly: with the comment "hi" that is 22 + 2 = 24 bytes.
  return LittleEndian(record, 4) == 0x06054b50 && all_zero &&
         static_cast<off_t>(kEndRecordSize + LittleEndian(record + 20, 2)) ==
             status.st_size;
}

// The UTF-8 name of the Unicode path extra field, when the field is there
// and was written for the stored name (its CRC matches).
std::optional<std::string> UnicodePathFromExtra(const std::string& extra,
                                                const std::string& stored) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  size_t at = 0;
  // Each field is a two-byte id, a two-byte size and then its data. The loop needs four bytes for
  // a header, and a field that claims more data than is left ends the search before anything past
  // the buffer is read.
  while (at + 4 <= extra.size()) {
    const uint16_t id = static_cast<uint16_t>(LittleEndian(bytes + at, 2));
    const size_t size = LittleEndian(bytes + at + 2, 2);
    const size_t data = at + 4;
    if (data + size > extra.size()) break;
    // The data starts with a version byte and a four-byte CRC, hence the minimum of 5; the name is
    // what follows. A five-byte name makes a size of 10.
    if (id == kUnicodePathExtraId && size >= 5 && bytes[data] == 1) {
      const uint32_t name_crc = LittleEndian(bytes + data + 1, 4);
      const uint32_t actual =
          static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stored.data()),
                                      static_cast<uInt>(stored.size())));
      if (name_crc == actual)
        return extra.substr(data + 5, size - 5);
    }
    // A field with another id, or one whose CRC does not match, is stepped over, so a later
    // matching field can still be found.
    at = data + size;
  }
  return std::nullopt;
}

// Decodes `bytes` into UTF-16 and returns false on an unknown encoding or on bytes that are
// invalid in it. UTF-8, also meant by an empty `encoding`, goes to the base library, other names
// to ICU.
bool ToUtf16(const std::string& bytes, const std::string& encoding,
             std::u16string* out) {
  if (encoding.empty() || encoding == "UTF-8" || encoding == "utf-8")
    return base::ConvertUtf8ToUtf16(bytes, out);
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(encoding.c_str(), &error);
  if (U_FAILURE(error)) return false;
  // ICU by default puts a substitute character in place of bytes it cannot decode; the stop
  // callback turns them into an error instead. ICU calls do nothing once `error` holds a failure,
  // so one check after the conversion covers both calls.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr,
                      nullptr, &error);
  std::vector<UChar> buffer(bytes.size() * 2 + 2);
  const int32_t length = ucnv_toUChars(converter, buffer.data(),
                                       static_cast<int32_t>(buffer.size()),
                                       bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &error);
  ucnv_close(converter);
  if (U_FAILURE(error)) return false;
  out->assign(buffer.begin(), buffer.begin() + length);
  return true;
}

// Applied to single components, after the name has been split at "/". A backslash is replaced too,
// so "a\b" stays one component on every system.
bool IsForbiddenInName(char16_t c) {
  return c < 0x20 || c == u'"' || c == u'*' || c == u'/' || c == u':' ||
         c == u'<' || c == u'>' || c == u'?' || c == u'\\' || c == u'|';
}

}  // namespace

// Codes without a case keep their number: -3, which zlib uses for damaged data, becomes "UNZ-3".
std::string UnzipErrorName(int code) {
  switch (code) {
    case UNZ_CRCERROR:
      return "UNZ_CRCERROR";
    case UNZ_INTERNALERROR:
      return "UNZ_INTERNALERROR";
    case UNZ_BADZIPFILE:
      return "UNZ_BADZIPFILE";
    case UNZ_PARAMERROR:
      return "UNZ_PARAMERROR";
    case UNZ_END_OF_LIST_OF_FILE:
      return "UNZ_END_OF_LIST_OF_FILE";
    case UNZ_ERRNO:
      return "UNZ_ERRNO";
    default:
      return "UNZ" + std::to_string(code);
  }
}

// minizip reads through these callbacks: positioned reads on the caller's
// descriptor, which is neither moved nor closed.
struct ZipReader::DescriptorStream {
  int fd = -1;
  uint64_t offset = 0;

  // minizip passes back the `opaque` pointer set in OpenDescriptor, and that pointer already is
  // the stream; the file name is ignored.
  static voidpf Open(voidpf opaque, const void*, int) { return opaque; }
  static uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* self = static_cast<DescriptorStream*>(stream);
    ssize_t count;
    // A read interrupted by a signal is tried again. Other errors and the end of the file both
    // come out as 0 bytes, and the offset advances only by what was really read.
    do {
      count = pread(self->fd, buffer, size, static_cast<off_t>(self->offset));
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return 0;
    self->offset += static_cast<uint64_t>(count);
    return static_cast<uLong>(count);
  }
  static uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }
  static ZPOS64_T Tell(voidpf, voidpf stream) {
    return static_cast<DescriptorStream*>(stream)->offset;
  }
  // Only moves the stored offset; the descriptor's own position is left alone. An origin that is
  // neither the current position nor the end counts from 0.
  static long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* self = static_cast<DescriptorStream*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
      base = self->offset;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
      struct stat status;
      if (fstat(self->fd, &status) != 0) return -1;
      base = static_cast<uint64_t>(status.st_size);
    }
    self->offset = base + offset;
    return 0;
  }
  // Closing does nothing here: the descriptor is the caller's, and the stream object is deleted in
  // ZipReader::Close.
  static int CloseStream(voidpf, voidpf) { return 0; }
  static int Error(voidpf, voidpf) { return 0; }
};

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() { Close(); }

bool ZipReader::OpenDescriptor(int fd) {
  // Lets the reader be used again: a previous archive and its stream are released before the new
  // stream is made.
  Close();
  stream_ = new DescriptorStream{fd, 0};
  zlib_filefunc64_def functions = {};
  functions.zopen64_file = &DescriptorStream::Open;
  functions.zread_file = &DescriptorStream::Read;
  functions.zwrite_file = &DescriptorStream::Write;
  functions.ztell64_file = &DescriptorStream::Tell;
  functions.zseek64_file = &DescriptorStream::Seek;
  functions.zclose_file = &DescriptorStream::CloseStream;
  functions.zerror_file = &DescriptorStream::Error;
  functions.opaque = stream_;
  zip_file_ = unzOpen2_64("fd", &functions);
  // `zip_file_` stays null in this case, so NextEntry returns null at once while IsOk is true.
  if (!zip_file_ && IsArchiveWithoutEntries(fd)) {
    // Opened, and already at its end.
    num_entries_ = 0;
    next_index_ = 0;
    reached_end_ = true;
    ok_ = true;
    return true;
  }
  if (!zip_file_) {
    LOG(ERROR) << "Cannot open ZIP from file handle " << fd;
    return false;
  }
  unz_global_info64 info;
  const int result = unzGetGlobalInfo64(Handle(zip_file_), &info);
  if (result != UNZ_OK) {
    LOG(ERROR) << "Cannot get ZIP info: " << UnzipErrorName(result);
    return false;
  }
  num_entries_ = static_cast<int64_t>(info.number_entry);
  next_index_ = 0;
  reached_end_ = num_entries_ == 0;
  ok_ = true;
  return true;
}

void ZipReader::Close() {
  if (zip_file_) {
    // minizip may still call the stream's callbacks while closing, so the stream is deleted only
    // afterwards.
    const int result = unzClose(Handle(zip_file_));
    if (result != UNZ_OK)
      LOG(ERROR) << "Error while closing ZIP archive: " << UnzipErrorName(result);
  }
  zip_file_ = nullptr;
  delete stream_;
  stream_ = nullptr;
  reached_end_ = true;
}

const ZipEntry* ZipReader::NextEntry() {
  if (reached_end_ || !zip_file_) return nullptr;
  // Opening the archive already places minizip on the first entry, so the first call must not
  // advance or that entry would be lost.
  if (next_index_ > 0) {
    const int result = unzGoToNextFile(Handle(zip_file_));
    if (result == UNZ_END_OF_LIST_OF_FILE) {
      reached_end_ = true;
      return nullptr;
    }
    if (result != UNZ_OK) {
      LOG(ERROR) << "Cannot go to next entry in ZIP: " << UnzipErrorName(result);
      reached_end_ = true;
      ok_ = false;
      return nullptr;
    }
  }
  ++next_index_;
  // An entry that cannot be described ends the whole walk, even if others follow it, and makes
  // IsOk false.
  if (!ReadEntryInfo()) {
    reached_end_ = true;
    ok_ = false;
    return nullptr;
  }
  return &entry_;
}

bool ZipReader::ReadEntryInfo() {
  unz_file_info64 info;
  // The first call asks only for the sizes, so that `extra` can be made large enough before the
  // second call fills both buffers.
  int result = unzGetCurrentFileInfo64(Handle(zip_file_), &info, nullptr, 0,
                                       nullptr, 0, nullptr, 0);
  std::string name(kMaxNameLength, '\0');
  std::string extra;
  if (result == UNZ_OK) {
    extra.resize(info.size_file_extra);
    result = unzGetCurrentFileInfo64(
        Handle(zip_file_), &info, name.data(), name.size(),
        extra.empty() ? nullptr : extra.data(), extra.size(), nullptr, 0);
  }
  if (result != UNZ_OK) {
    LOG(ERROR) << "Cannot get entry from ZIP: " << UnzipErrorName(result);
    return false;
  }
  name.resize(std::min<size_t>(info.size_filename, kMaxNameLength));
  entry_ = ZipEntry();
  std::optional<std::string> unicode = UnicodePathFromExtra(extra, name);
  // Bit 11 of the flags is the zip format's mark for a name stored in UTF-8.
  const bool name_is_utf8 = unicode.has_value() || (info.flag & (1 << 11));
  entry_.raw_name = unicode ? *unicode : name;
  entry_.size = static_cast<int64_t>(info.uncompressed_size);
  entry_.is_encrypted = info.flag & 1;
  entry_.uses_aes = entry_.is_encrypted && info.compression_method == 99;
  // Archives made on Unix keep the file mode in the upper 16 bits. Of it only the nine permission
  // bits are taken, which leaves out set-user-id and its like; the top four bits are the file
  // type, where 0xA is a symbolic link.
  entry_.mode_bits = static_cast<int>((info.external_fa >> 16) & 0777);
  entry_.is_link = ((info.external_fa >> 28) & 0xF) == 0xA;
  base::ExplodedTime exploded;
  exploded.year = static_cast<int32_t>(info.tmu_date.tm_year);
  // minizip counts months from 0, the exploded time from 1.
  exploded.month = static_cast<int32_t>(info.tmu_date.tm_mon) + 1;
  exploded.day_of_month = static_cast<int32_t>(info.tmu_date.tm_mday);
  exploded.hour = static_cast<int32_t>(info.tmu_date.tm_hour);
  exploded.minute = static_cast<int32_t>(info.tmu_date.tm_min);
  exploded.second = static_cast<int32_t>(info.tmu_date.tm_sec);
  if (!base::WallTimeFromExploded(false, exploded, &entry_.modified))
    entry_.modified = base::WallTime::UnixEpoch();
  const std::string saved_encoding = encoding_;
  // NormaliseName decodes with `encoding_`, so it is emptied for a name known to be UTF-8 and put
  // back afterwards, since the next entry may again use the archive's encoding.
  if (name_is_utf8) encoding_.clear();
  const bool converted = NormaliseName();
  encoding_ = saved_encoding;
  return converted;
}

// Rebuilds the name component by component, dropping empty ones. "../y" becomes "UP/y", "/etc//x"
// becomes "ROOT/etc/x", and "a/.." becomes "a/UP" and is unsafe. Each component sets `is_unsafe`
// anew, so the last one decides; the initial true covers a name without components.
bool ZipReader::NormaliseName() {
  std::u16string name;
  if (!ToUtf16(entry_.raw_name, encoding_, &name)) {
    LOG(ERROR) << "Cannot convert path from encoding "
               << (encoding_.empty() ? "UTF-8" : encoding_);
    return false;
  }
  entry_.is_directory = !name.empty() && name.back() == u'/';
  entry_.is_unsafe = true;
  std::u16string result;
  std::u16string_view rest(name);
  if (!rest.empty() && rest.front() == u'/') {
    result = u"ROOT";
    entry_.is_unsafe = false;
  }
  size_t start = 0;
  // `start` may equal the size, as after the "/" of "a/"; that yields one last empty component,
  // which is skipped, and then the loop ends.
  while (start <= rest.size()) {
    size_t end = rest.find(u'/', start);
    if (end == std::u16string_view::npos) end = rest.size();
    std::u16string_view component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (!result.empty()) result += u'/';
    if (component == u"..") {
      result += u"UP";
      entry_.is_unsafe = true;
    } else if (component == u".") {
      result += u"DOT";
      entry_.is_unsafe = true;
    } else {
      for (char16_t c : component) result += IsForbiddenInName(c) ? u'\uFFFD' : c;
      entry_.is_unsafe = false;
    }
  }
  // A directory name counts as safe whatever its last component was: "../" becomes "UP/".
  if (entry_.is_directory && !result.empty()) {
    result += u'/';
    entry_.is_unsafe = false;
  }
  entry_.path = base::FilePath(base::ConvertUtf16ToUtf8(result));
  return true;
}

bool ZipReader::ExtractEntry(EntryWriter& writer, uint64_t max_bytes,
                             uint64_t* bytes_written) {
  const int opened = unzOpenCurrentFilePassword(
      Handle(zip_file_), entry_.is_encrypted ? password_.c_str() : nullptr);
  if (opened != UNZ_OK) {
    LOG(ERROR) << "Cannot open file " << PathForLog(entry_.path)
               << " from ZIP: " << UnzipErrorName(opened);
    return false;
  }
  if (!writer.Prepare()) {
    unzCloseCurrentFile(Handle(zip_file_));
    return false;
  }
  bool ok = true;
  uint64_t remaining = max_bytes;
  char buffer[kReadChunk];
  while (true) {
    const int count = unzReadCurrentFile(Handle(zip_file_), buffer, kReadChunk);
    if (count == 0) break;
    if (count < 0) {
      LOG(ERROR) << "Cannot read file " << PathForLog(entry_.path)
                 << " from ZIP: " << UnzipErrorName(count);
      ok = false;
      break;
    }
    // Tested only after a read has returned data, so an entry of exactly `max_bytes` passes: its
    // next read returns 0 and leaves the loop first.
    if (remaining == 0) {  // more bytes than allowed
      ok = false;
      break;
    }
    const int usable =
        static_cast<int>(std::min<uint64_t>(remaining, static_cast<uint64_t>(count)));
    if (!writer.Write(buffer, usable)) {
      ok = false;
      break;
    }
    remaining -= static_cast<uint64_t>(usable);
    // The part that fits has already gone to the writer, but the entry is longer than allowed and
    // fails as a whole.
    if (usable < count) {
      ok = false;
      break;
    }
  }
  // minizip compares the CRC of a fully read entry on closing, so this result has to be known
  // before the output is accepted.
  const int closed = unzCloseCurrentFile(Handle(zip_file_));
  if (ok && closed != UNZ_OK) {
    LOG(ERROR) << "Cannot extract file " << PathForLog(entry_.path)
               << " from ZIP: " << UnzipErrorName(closed);
    ok = false;
  }
  if (!ok) {
    writer.Abandon();
    return false;
  }
  if (bytes_written) *bytes_written = max_bytes - remaining;
  writer.SetMode(entry_.mode_bits);
  // The epoch stands for a stored date that was not valid, so no time is passed on then.
  if (entry_.modified != base::WallTime::UnixEpoch())
    writer.SetModifiedTime(entry_.modified);
  return true;
}

bool ZipReader::ExtractEntryToText(uint64_t max_bytes, std::string* output) {
  output->clear();
  // A directory, or a limit of 0, gives an empty text and success without touching the archive.
  if (entry_.is_directory || max_bytes == 0) return true;
  // The claimed size only saves reallocations. It is held between 0 and `max_bytes`, so a false
  // claim can neither turn negative nor reserve more than the limit.
  output->reserve(static_cast<size_t>(
      std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(entry_.size, 0)),
                         max_bytes)));
  StringEntryWriter writer(output);
  return ExtractEntry(writer, max_bytes);
}

}  // namespace zip
