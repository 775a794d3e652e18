/*
 * Checks extraction from end to end: most tests pack real files with the zip tool, unpack them
 * through UnzipArchive and look at what is on disk. Archives the tool would not produce are put
 * together by hand or with minizip's writer. The fixture gives each test its own temporary
 * directory with a source tree to pack from and a separate target to unpack into. One test drives
 * ZipReader directly to reach its byte limit for a single entry.
 */
#include "zip/zip.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/process/run_tool_for_testing.h"
#include "gtest/gtest.h"
#include "zip/zip_reader.h"

namespace zip {
namespace {

using base::RunToolForTesting;

class UnzipTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    source_ = temp_.GetPath().Append("source");
    // The target is only named here, not created; extraction has to bring it into being.
    target_ = temp_.GetPath().Append("target");
    ASSERT_TRUE(base::CreateDirectory(source_));
  }

  // Makes the parent directories first, so a test can name a nested file such as "js/deep/a.js"
  // directly.
  void Write(const std::string& relative, const std::string& content) {
    const base::FilePath path = source_.Append(relative);
    ASSERT_TRUE(base::CreateDirectory(path.DirName()));
    ASSERT_TRUE(base::WriteFile(path, content));
  }

  // Zips `names` (relative to the source directory) with the zip tool.
  base::FilePath Zip(std::vector<std::string> names,
                     std::vector<std::string> flags = {}) {
    // The name is fixed, and the zip tool adds to an archive that exists, so a second call in one
    // test would extend the first archive.
    const base::FilePath archive = temp_.GetPath().Append("archive.zip");
    std::vector<std::string> argv = {"zip", "-q"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(archive.value());
    argv.insert(argv.end(), names.begin(), names.end());
    // Running in the source directory makes the tool store the names relative to it.
    EXPECT_EQ(0, RunToolForTesting(argv, source_));
    return archive;
  }

  // A file that cannot be read is recorded as a failure under its name, and the test goes on.
  std::string Read(const std::string& relative) {
    std::string content;
    EXPECT_TRUE(base::ReadFileToString(target_.Append(relative), &content))
        << relative;
    return content;
  }

  base::ScopedTempDir temp_;
  base::FilePath source_;
  base::FilePath target_;
};

TEST_F(UnzipTest, ExtractsFilesDirectoriesAndExecuteBits) {
  Write("manifest.json", "{\"name\": \"x\"}");
  // Larger than the reader's chunk of 8192 bytes: 12 full chunks and a rest of 1696, so the copy
  // loop has to join several reads.
  Write("js/deep/a.js", std::string(100000, 'a'));
  Write("run.sh", "#!/bin/sh\n");
  ASSERT_EQ(0, chmod(source_.Append("run.sh").value().c_str(), 0755));
  ASSERT_TRUE(base::CreateDirectory(source_.Append("empty")));
  // With -r the tool also stores the directories themselves; "empty" would otherwise leave no
  // trace in the archive.
  const base::FilePath archive =
      Zip({"manifest.json", "js", "run.sh", "empty"}, {"-r"});
  ASSERT_TRUE(UnzipArchive(archive, target_, UnzipSettings(), false));
  EXPECT_EQ("{\"name\": \"x\"}", Read("manifest.json"));
  EXPECT_EQ(std::string(100000, 'a'), Read("js/deep/a.js"));
  EXPECT_TRUE(base::DirectoryExists(target_.Append("empty")));
  struct stat status;
  ASSERT_EQ(0, stat(target_.Append("run.sh").value().c_str(), &status));
  // The bit travels from the stored Unix mode through `mode_bits` to the writer's SetMode.
  EXPECT_TRUE(status.st_mode & S_IXUSR);
}

TEST_F(UnzipTest, ParentAndRootComponentsStayInside) {
  // This file is there so that "inner" exists and the tool can be run from it.
  Write("inner/x", "parent");
  Write("y", "rooted");
  // Zipped from inside "inner", the entry is stored as "../y".
  const base::FilePath archive = temp_.GetPath().Append("archive.zip");
  ASSERT_EQ(0, RunToolForTesting({"zip", "-q", archive.value(), "../y"},
                                 source_.Append("inner")));
  ASSERT_TRUE(UnzipArchive(archive, target_, UnzipSettings(), false));
  EXPECT_EQ("rooted", Read("UP/y"));
  // This is where "../y" would have ended up if it had been appended to the target unchanged.
  EXPECT_FALSE(base::PathExists(temp_.GetPath().Append("y")));
}

TEST_F(UnzipTest, LinksAreRefused) {
  Write("real.txt", "content");
  ASSERT_TRUE(base::CreateSymbolicLink(base::FilePath("real.txt"),
                                       source_.Append("link.txt")));
  // Without --symlinks the tool would store the content of the file the link points to, and no
  // link entry would be tested.
  const base::FilePath archive = Zip({"real.txt", "link.txt"}, {"--symlinks"});
  EXPECT_FALSE(UnzipArchive(archive, target_, UnzipSettings(), false));
  EXPECT_FALSE(base::PathExists(target_.Append("link.txt")));

  // Allowed links must point inside the target.
  const base::FilePath inside = temp_.GetPath().Append("inside");
  EXPECT_TRUE(UnzipArchive(archive, inside, UnzipSettings(), true));
  base::FilePath link_target;
  ASSERT_TRUE(base::ReadSymbolicLink(inside.Append("link.txt"), &link_target));
  // The link keeps the relative text from the archive, not the absolute path worked out for the
  // check.
  EXPECT_EQ("real.txt", link_target.value());
}

TEST_F(UnzipTest, LinkOutsideTargetRefusedEvenWhenAllowed) {
  // Counted from the target directory, two steps up lead out of the temporary directory as well.
  // The link points at nothing, which does not matter, since only its text is stored.
  ASSERT_TRUE(base::CreateSymbolicLink(base::FilePath("../../outside"),
                                       source_.Append("escape")));
  const base::FilePath archive = Zip({"escape"}, {"--symlinks"});
  EXPECT_FALSE(UnzipArchive(archive, target_, UnzipSettings(), true));
  EXPECT_FALSE(base::PathExists(target_.Append("escape")));
}

// Extracts the same archive twice into one directory. The content is changed in between, so the
// last check can tell an untouched file from one written again with the same bytes.
TEST_F(UnzipTest, DuplicateEntryIsNotOverwritten) {
  Write("a.txt", "first");
  const base::FilePath archive = Zip({"a.txt"});
  ASSERT_TRUE(UnzipArchive(archive, target_, UnzipSettings(), false));
  ASSERT_TRUE(base::WriteFile(target_.Append("a.txt"), std::string("kept")));
  EXPECT_FALSE(UnzipArchive(archive, target_, UnzipSettings(), false));
  EXPECT_EQ("kept", Read("a.txt"));
}

TEST_F(UnzipTest, NotAnArchiveFails) {
  // At 32 bytes the text is long enough for a 22-byte end record, so it is turned down for its
  // content and not for its size.
  Write("junk", "this is not a zip archive at all");
  EXPECT_FALSE(UnzipArchive(source_.Append("junk"), target_, UnzipSettings(),
                            false));
  // A missing file fails earlier, when UnzipArchive opens it.
  EXPECT_FALSE(UnzipArchive(source_.Append("missing"), target_,
                            UnzipSettings(), false));
}

// An archive of no entries is its end record alone (here with a comment):
// it extracts nothing and succeeds. A record that counts an entry is not
// one.
TEST_F(UnzipTest, EmptyArchiveExtractsNothing) {
  // Four signature bytes, 16 zeros, the comment length 2 and "hi" make 24 bytes. The length is
  // built with an explicit size because its second byte is a zero, which would end an ordinary
  // literal.
  const std::string empty_record("PK\x05\x06" + std::string(16, '\0') +
                                 std::string("\x02\x00", 2) + "hi");
  Write("empty.zip", empty_record);
  EXPECT_TRUE(UnzipArchive(source_.Append("empty.zip"), target_,
                           UnzipSettings(), false));
  std::string counting = empty_record;
  // Byte 10 lies in the range from 4 to 19 that must be all zero for an archive without entries.
  counting[10] = '\x01';  // one entry in all
  Write("counting.zip", counting);
  EXPECT_FALSE(UnzipArchive(source_.Append("counting.zip"), target_,
                            UnzipSettings(), false));
}

TEST_F(UnzipTest, ArchiveBehindAPrefixIsFound) {
  Write("m.json", "{}");
  const base::FilePath archive = Zip({"m.json"});
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(archive, &bytes));
  const base::FilePath prefixed = temp_.GetPath().Append("prefixed");
  // The 22 bytes in front shift the whole archive, so the offsets stored in it are all 22 too
  // small; minizip finds the end record from the back of the file and makes up the difference.
  ASSERT_TRUE(base::WriteFile(prefixed, "Vp24 some header bytes" + bytes));
  ASSERT_TRUE(UnzipArchive(prefixed, target_, UnzipSettings(), false));
  EXPECT_EQ("{}", Read("m.json"));
}

TEST_F(UnzipTest, EntryLargerThanBudgetIsRefused) {
  Write("big", std::string(5000, 'b'));
  const base::FilePath archive = Zip({"big"});
  base::File file(archive, base::File::FLAG_OPEN | base::File::FLAG_READ);
  ZipReader reader;
  ASSERT_TRUE(reader.OpenDescriptor(file.Descriptor()));
  ASSERT_NE(nullptr, reader.NextEntry());
  std::string text;
  // The single read yields 5000 bytes, of which 4999 fit, so the entry fails. With 5000 everything
  // fits and the next read reports the end.
  EXPECT_FALSE(reader.ExtractEntryToText(4999, &text));
  // The same entry can be extracted again without another NextEntry, since each extraction reopens
  // it and clears the text first.
  EXPECT_TRUE(reader.ExtractEntryToText(5000, &text));
  EXPECT_EQ(5000u, text.size());
}

TEST_F(UnzipTest, ArchivesBeyondTheBoundsAreRefused) {
  for (const char* name : {"a", "b", "c"}) Write(name, std::string(1000, 'x'));
  const base::FilePath archive = Zip({"a", "b", "c"});
  struct Case {
    uint64_t max_total_bytes;
    int64_t max_entries;
    bool extracted;
  } cases[] = {
      {3000, 3, true},
      {2999, 3, false},  // the last entry crosses the byte budget
      {3000, 2, false},  // refused before anything is written
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, because files left by an earlier case would make a later
    // one fail.
    const base::FilePath target = temp_.GetPath().Append(
        "out" + std::to_string(c.max_total_bytes) + "_" +
        std::to_string(c.max_entries));
    UnzipSettings settings;
    settings.max_total_bytes = c.max_total_bytes;
    settings.max_entries = c.max_entries;
    EXPECT_EQ(c.extracted, UnzipArchive(archive, target, settings, false))
        << c.max_total_bytes << " " << c.max_entries;
    // The entry count is compared before the loop starts, so not even the first file may exist.
    if (c.max_entries < 3) {
      EXPECT_FALSE(base::PathExists(target.Append("a")));
    }
  }
}

// An entry whose stored name is in a legacy code page and whose Unicode
// path extra field carries the UTF-8 name, written with minizip's writer.
void WriteEntryWithUnicodePath(const base::FilePath& archive,
                               const std::string& stored,
                               const std::string& utf8, uint32_t name_crc) {
  zipFile file = zipOpen(archive.value().c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(nullptr, file);
  // The field's id with its low byte first, two bytes for the size, and the version 1.
  std::string extra = {'\x75', '\x70', 0, 0, 1};
  // Only the low byte of the size is filled in, so `utf8` may have at most 250 bytes. The 5 stands
  // for the version byte and the CRC: a name of 5 bytes gives 10.
  extra[2] = static_cast<char>((5 + utf8.size()) & 0xFF);
  for (int shift = 0; shift < 32; shift += 8)
    extra.push_back(static_cast<char>((name_crc >> shift) & 0xFF));
  extra += utf8;
  zip_fileinfo info = {};
  // The field goes into both the local header and the central directory; ZipReader gets it from
  // the latter.
  ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(file, stored.c_str(), &info,
                                        extra.data(), extra.size(),
                                        extra.data(), extra.size(), nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION));
  ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(file, "u", 1));
  ASSERT_EQ(ZIP_OK, zipCloseFileInZip(file));
  ASSERT_EQ(ZIP_OK, zipClose(file, nullptr));
}

TEST_F(UnzipTest, UnicodePathFieldNamesTheEntry) {
  const std::string stored = "caf\x82";  // e-acute in code page 437
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(stored.data()),
            static_cast<uInt>(stored.size())));
  const std::string utf8 = "caf\xC3\xA9";
  const base::FilePath archive = temp_.GetPath().Append("unicode.zip");
  WriteEntryWithUnicodePath(archive, stored, utf8, crc);
  // The settings leave the encoding at UTF-8, in which the stored name is invalid, so success
  // shows that the name came from the field.
  ASSERT_TRUE(UnzipArchive(archive, target_, UnzipSettings(), false));
  EXPECT_EQ("u", Read(utf8));

  // A field written for another name is ignored: the stored name counts,
  // read in the archive's own code page.
  const base::FilePath stale = temp_.GetPath().Append("stale.zip");
  // Flipping one bit of the CRC is enough to make the field look as if it belonged to another
  // name.
  WriteEntryWithUnicodePath(stale, stored, "other", crc ^ 1);
  const base::FilePath target = temp_.GetPath().Append("stale");
  UnzipSettings settings;
  settings.encoding = "IBM437";
  ASSERT_TRUE(UnzipArchive(stale, target, settings, false));
  EXPECT_FALSE(base::PathExists(target.Append("other")));
  // Decoded as code page 437, the stored byte 0x82 gives the same letter, so the file has the same
  // UTF-8 name as before.
  EXPECT_TRUE(base::PathExists(target.Append(utf8)));
}

TEST(ZipNameTest, NormalisesNames) {
  // A character file systems may refuse comes out as U+FFFD.
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("a?b"), std::string("q")));
  const base::FilePath archive = temp.GetPath().Append("n.zip");
  ASSERT_EQ(0, RunToolForTesting({"zip", "-q", archive.value(), "a?b"},
                                 temp.GetPath()));
  const base::FilePath target = temp.GetPath().Append("out");
  ASSERT_TRUE(UnzipArchive(archive, target, UnzipSettings(), false));
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_TRUE(base::PathExists(target.Append("a\xEF\xBF\xBD" "b")));
}

}  // namespace
}  // namespace zip
