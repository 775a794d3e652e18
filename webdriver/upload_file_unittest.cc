/*
 * Exercises the upload code with archives produced by the real zip program and with damaged copies
 * of them. One fixture makes archives and bare entries; a table of cases runs them through
 * UnzipSingleFile, and the unzip program checks rebuilt archives independently. A second fixture
 * adds a session and sends whole commands, checking error texts and where the files land. The
 * tests need zip, unzip and sh to be available. Files made by the fixtures live under one
 * temporary directory per test, apart from what the session makes for itself.
 */
#include "webdriver/upload_file.h"

#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/process/run_tool_for_testing.h"
#include "gtest/gtest.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

// 40 bytes long; the expected contents of each successfully unpacked file in these tests.
constexpr char kContent[] = "hello upload, hello upload, hello upload";
// The central directory header that ends a bare entry cut from an archive.
constexpr char kCentralSignature[] = "PK\x01\x02";

class UploadFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(work_.CreateUniqueTempDir()); }

  // A fresh directory under the test's own.
  base::FilePath NewDir() {
    // Makes a new directory on each call. The cases depend on this, since a file left by an
    // earlier case would be counted as a second entry.
    base::FilePath dir;
    EXPECT_TRUE(base::CreateTemporaryDirInDir(work_.GetPath(), "d", &dir));
    return dir;
  }

  std::string ReadFile(const base::FilePath& path) {
    std::string contents;
    EXPECT_TRUE(base::ReadFileToString(path, &contents)) << path.value();
    return contents;
  }

  // An archive made by the zip program from files of the given contents.
  std::string Zip(const std::vector<std::pair<std::string, std::string>>& files) {
    const base::FilePath dir = NewDir();
    // The tool runs inside `dir` and gets bare file names, so the entries are stored without a
    // directory part and unpack at the top level.
    std::vector<std::string> argv = {"zip", "-q", "out.zip"};
    for (const auto& [name, contents] : files) {
      EXPECT_TRUE(base::WriteFile(dir.Append(name), contents));
      argv.push_back(name);
    }
    EXPECT_EQ(0, base::RunToolForTesting(argv, dir));
    return ReadFile(dir.Append("out.zip"));
  }

  // An archive whose one entry ("-") the zip program wrote to a pipe: it
  // is deflated and carries a data descriptor.
  std::string StreamedZip() {
    const base::FilePath dir = NewDir();
    EXPECT_TRUE(base::WriteFile(dir.Append("in"), kContent));
    // Writing through the pipe to cat keeps zip from seeking back to fill in the header's sizes,
    // so it adds a data descriptor. "-fz-" turns zip64 off; with it the descriptor would have
    // 8-byte sizes and not be the 16 bytes the parser expects.
    EXPECT_EQ(0, base::RunToolForTesting(
                     {"sh", "-c", "zip -q -fz- - - < in | cat > out.zip"}, dir));
    return ReadFile(dir.Append("out.zip"));
  }

  // The local header and data of an archive's first entry, without the
  // central directory.
  static std::string Bare(const std::string& archive) {
    // In a one-entry archive the central header directly follows the entry's data, so cutting at
    // its signature leaves just the entry.
    size_t end = archive.find(kCentralSignature);
    EXPECT_NE(std::string::npos, end);
    return archive.substr(0, end);
  }

  base::ScopedTempDir work_;
};

TEST_F(UploadFileTest, UnzipSingleFileCases) {
  const std::string one = Zip({{"a.txt", kContent}});
  const std::string streamed = Bare(StreamedZip());
  // Byte 6 is the low byte of the flags, after 4 bytes of signature and 2 of version. The damaged
  // descriptor cases below mean nothing unless this bit is set.
  ASSERT_EQ(0x08, streamed[6] & 0x08) << "no data descriptor";
  // The descriptor's compressed size sits 8 bytes into its last 16.
  std::string wrong_size = streamed;
  // Flipping the lowest bit changes the size by one, so it can no longer equal the length of the
  // data.
  wrong_size[wrong_size.size() - 8] ^= 1;
  std::string wrong_descriptor = streamed;
  // Overwrites the first byte of the descriptor's signature, the 'P', and leaves the sizes
  // correct.
  wrong_descriptor[wrong_descriptor.size() - 16] = 'X';
  // The shortest end record is 22 bytes: 4 of signature and 18 that are zero here. The explicit
  // lengths matter for strings that hold zero bytes.
  const std::string empty_archive =
      std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // The same end record with a comment of 3 bytes.
  const std::string commented_empty_archive =
      empty_archive.substr(0, 20) + std::string("\x03\0abc", 5);
  // An end record that claims an entry its archive does not hold.
  std::string claims_an_entry = empty_archive;
  // Offsets 8 and 10 are the low bytes of the entry counts for this disk and in total, after the
  // signature and two disk numbers (4 + 2 + 2 = 8).
  claims_an_entry[8] = claims_an_entry[10] = '\x01';

  // The cut lengths in the table follow the local header. 11 bytes leave one of the two time
  // bytes, which start at 10. 32 bytes leave 2 of the 5 name bytes after the 30-byte header. 40
  // bytes of the streamed entry leave at most 9 after header and name, fewer than a descriptor
  // needs.
  struct Case {
    const char* name;
    std::string bytes;
    const char* file;  // the unpacked file's name, or null on failure
    std::string error;
  } cases[] = {
      {"archive with one file", one, "a.txt", ""},
      {"bare stored entry", Bare(one), "a.txt", ""},
      {"bare entry with data descriptor", streamed, "-", ""},
      {"archive with two files",
       Zip({{"a.txt", kContent}, {"b.txt", "b"}}), nullptr,
       "unknown error: contained multiple files"},
      {"empty archive", empty_archive, nullptr,
       "unknown error: contained 0 files"},
      {"empty archive with a comment", commented_empty_archive, nullptr,
       "unknown error: contained 0 files"},
      {"end record with bytes after its comment",
       commented_empty_archive + "x", nullptr, "archive error: ("},
      {"end record that claims an entry", claims_an_entry, nullptr,
       "archive error: ("},
      {"four random bytes", "\x13\x57\x9b\xdf", nullptr,
       "unknown error: archive error: (unknown error: could not unzip "
       "archive), entry error: (unknown error: invalid file header "
       "signature)"},
      {"header cut in the time field", Bare(one).substr(0, 11), nullptr,
       "invalid file last modified time"},
      {"name cut short", Bare(one).substr(0, 32), nullptr, "(unknown error: invalid name)"},
      {"data cut short", Bare(one).substr(0, Bare(one).size() - 1), nullptr,
       "invalid compressed data"},
      {"byte after the data", Bare(one) + "x", nullptr,
       "leftover data after zip entry"},
      {"descriptor size differs", wrong_size, nullptr,
       "compressed data does not match data descriptor"},
      {"descriptor signature wrong", wrong_descriptor, nullptr,
       "invalid data descriptor signature"},
      {"descriptor missing", streamed.substr(0, 40), nullptr,
       "too small for data descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::FilePath dir = NewDir();
    base::FilePath file;
    CommandStatus status = UnzipSingleFile(dir, c.bytes, &file);
    if (!c.file) {
      EXPECT_EQ(kUnknownError, status.code());
      // `error` is looked up as a part of the message, so a case can name just the entry error
      // inside the combined text.
      EXPECT_NE(std::string::npos, status.message().find(c.error))
          << status.message();
      continue;
    }
    ASSERT_TRUE(status.IsOk()) << status.message();
    EXPECT_EQ(dir.Append(c.file), file);
    EXPECT_EQ(kContent, ReadFile(file));
  }
}

TEST_F(UploadFileTest, RebuiltArchivePassesTheUnzipProgram) {
  // The two inputs take the two ways through ReadEntryData: sizes from a trailing descriptor, and
  // sizes from the header.
  for (const std::string& bare : {Bare(StreamedZip()),
                                  Bare(Zip({{"a.txt", kContent}}))}) {
    std::string archive;
    ASSERT_TRUE(RebuildSingleEntryArchive(bare, &archive).IsOk());
    const base::FilePath dir = NewDir();
    ASSERT_TRUE(base::WriteFile(dir.Append("rebuilt.zip"), archive));
    // With -t, unzip unpacks in memory and compares the crc, so a wrong crc, size or offset in the
    // rebuilt headers gives a nonzero exit code.
    EXPECT_EQ(0, base::RunToolForTesting({"unzip", "-tq", "rebuilt.zip"}, dir));
  }
}

class UploadCommandTest : public UploadFileTest {
 protected:
  // `*path` is written just when the command succeeds with a string value, so after a failure it
  // still holds what the caller put there.
  CommandStatus Upload(base::DictValue params, std::string* path) {
    std::unique_ptr<base::Value> value;
    CommandStatus status = ExecuteUploadFile(&session_, params, &value);
    if (status.IsOk()) {
      EXPECT_TRUE(value && base::ValueGetIfString(*value));
      if (value && base::ValueGetIfString(*value))
        *path = *base::ValueGetIfString(*value);
    }
    return status;
  }
  CommandStatus Upload(const std::string& file, std::string* path) {
    return Upload(base::DictValue().SetString("file", file), path);
  }

  // Each test gets a fresh session, whose temporary directory does not exist until the first
  // upload.
  Session session_{"s1"};
};

TEST_F(UploadCommandTest, Failures) {
  std::string path;
  EXPECT_EQ("invalid argument: missing or invalid 'file'",
            Upload(base::DictValue(), &path).message());
  // A value of the wrong type is reported exactly like a missing one.
  EXPECT_EQ("invalid argument: missing or invalid 'file'",
            Upload(base::DictValue().SetInt("file", 5), &path).message());
  EXPECT_EQ("unknown error: unable to decode 'file'",
            Upload("not base64!", &path).message());

  CommandStatus status = Upload(
      base::EncodeBase64(Zip({{"a.txt", "a"}, {"b.txt", "b"}})), &path);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ(
      "unknown error: unable to unzip 'file'\n"
      "from unknown error: contained multiple files",
      status.message());
}

TEST_F(UploadCommandTest, EachUploadGetsItsOwnDirectoryInTheSessionDir) {
  EXPECT_FALSE(session_.temp_dir.IsValid());
  // Newlines anywhere in the text are dropped before decoding.
  std::string text = base::EncodeBase64(Zip({{"a.txt", kContent}}));
  // The step is one more than the line length because the inserted newline counts too: newlines
  // land at 7, 15, 23 and so on, leaving 7 characters between them.
  for (size_t i = 7; i < text.size(); i += 8) text.insert(i, "\n");

  std::string first;
  ASSERT_TRUE(Upload(text, &first).IsOk());
  const base::FilePath session_dir = session_.temp_dir.GetPath();
  ASSERT_TRUE(session_.temp_dir.IsValid());
  EXPECT_NE(std::string::npos,
            session_dir.BaseName().value().find("scoped_dir"));
  EXPECT_EQ(kContent, ReadFile(base::FilePath(first)));
  const base::FilePath first_dir = base::FilePath(first).DirName();
  // The file's directory sits directly inside the session's, not deeper.
  EXPECT_EQ(session_dir, first_dir.DirName());
  EXPECT_TRUE(first_dir.BaseName().value().starts_with("upload"));

  // The same archive again: no clash with the first file.
  std::string second;
  ASSERT_TRUE(Upload(text, &second).IsOk());
  const base::FilePath second_dir = base::FilePath(second).DirName();
  EXPECT_NE(first_dir, second_dir);
  EXPECT_EQ(session_dir, second_dir.DirName());
  EXPECT_EQ("a.txt", base::FilePath(second).BaseName().value());

  // A session directory removed behind the session's back is made anew.
  ASSERT_TRUE(base::DeleteRecursively(session_dir));
  // The session still remembers the old path here, so this upload goes through the branch of
  // EnsureSessionTempDir that gives it up first.
  std::string third;
  ASSERT_TRUE(Upload(text, &third).IsOk());
  EXPECT_EQ(kContent, ReadFile(base::FilePath(third)));
  EXPECT_TRUE(session_.temp_dir.IsValid());
}

}  // namespace
}  // namespace webdriver
