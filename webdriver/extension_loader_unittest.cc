#include "webdriver/extension_loader.h"

#include <map>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/json/json_reader.h"
#include "base/logging.h"
#include "extension_package/crypto.h"
#include "extension_package/package_id.h"
#include "extension_package/vpk3_package_for_testing.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

using extension_package::BuildTestPackage;
using extension_package::MakeTestSigningKey;
using extension_package::RunToolForTesting;
using extension_package::TestPackageContents;
using extension_package::TestSigningKey;

std::vector<std::string>* g_warnings = nullptr;

bool CaptureWarning(base::LogSeverity severity, const char*, int,
                    size_t message_start, const std::string& line) {
  if (severity == base::LOGGING_WARNING && g_warnings) {
    g_warnings->push_back(line.substr(message_start));
  }
  return false;
}

// Collects WARNING lines while it lives.
class ScopedWarningCapture {
 public:
  ScopedWarningCapture() {
    g_warnings = &warnings_;
    base::SetLogHook(&CaptureWarning);
  }
  ~ScopedWarningCapture() {
    base::SetLogHook(nullptr);
    g_warnings = nullptr;
  }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::vector<std::string> warnings_;
};

class ExtensionLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    extensions_dir_ = temp_.GetPath().Append("extensions");
    ASSERT_TRUE(base::CreateDirectory(extensions_dir_));
  }

  // The bytes of a zip holding `files` (name to content), made by the zip
  // program in a fresh source directory.
  std::string Zip(const std::map<std::string, std::string>& files,
                  const std::string& link_name = {}) {
    const base::FilePath source =
        temp_.GetPath().Append("src" + std::to_string(++zips_));
    std::vector<std::string> argv = {"zip", "-q", "--symlinks", "../out.zip"};
    for (const auto& [name, content] : files) {
      EXPECT_TRUE(base::CreateDirectory(source.Append(name).DirName()));
      EXPECT_TRUE(base::WriteFile(source.Append(name), content));
      argv.push_back(name);
    }
    if (!link_name.empty()) {
      EXPECT_TRUE(base::CreateSymbolicLink(base::FilePath("manifest.json"),
                                           source.Append(link_name)));
      argv.push_back(link_name);
    }
    const base::FilePath archive = temp_.GetPath().Append("out.zip");
    // Absent the first time; a stale archive that stays shows in the checks
    // on the contents below.
    (void)base::DeleteFile(archive);
    EXPECT_EQ(0, RunToolForTesting(argv, source));
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(archive, &bytes));
    return bytes;
  }

  base::DictValue ReadManifest(const base::FilePath& directory) {
    std::string text;
    EXPECT_TRUE(base::ReadFileToString(directory.Append("manifest.json"),
                                       &text));
    std::optional<base::DictValue> dict = base::JsonReadDict(text, 0);
    EXPECT_TRUE(dict.has_value()) << text;
    return dict ? std::move(*dict) : base::DictValue();
  }

  // Unpacks one package; the failure message when it fails.
  std::string UnpackFailure(const std::string& package) {
    Switches switches;
    std::vector<std::string> pages;
    const CommandStatus status = ProcessExtensions(
        {base::EncodeBase64(package)}, extensions_dir_, &switches, &pages);
    if (status.IsOk()) return "loaded";
    EXPECT_EQ(kSessionNotCreated, status.code());
    return status.message();
  }

  TestSigningKey Key(const std::string& name) {
    TestSigningKey key;
    EXPECT_TRUE(MakeTestSigningKey(temp_.GetPath(), name, false, &key));
    return key;
  }

  std::string Vpk3(const TestSigningKey& key, const std::string& archive,
                   uint32_t version = 3) {
    TestPackageContents contents;
    contents.rsa_keys = {&key};
    contents.package_id = extension_package::Sha256Digest(key.public_key_der)
                          .substr(0, extension_package::kIdBytes);
    contents.archive = archive;
    contents.version = version;
    const std::string package = BuildTestPackage(contents, temp_.GetPath());
    EXPECT_FALSE(package.empty());
    return package;
  }

  base::ScopedTempDir temp_;
  base::FilePath extensions_dir_;
  int zips_ = 0;
};

// Base64 text with a line break every 76 characters, as mail tools write it.
std::string WrappedBase64(const std::string& bytes) {
  const std::string text = base::EncodeBase64(bytes);
  std::string wrapped;
  for (size_t i = 0; i < text.size(); i += 76) {
    wrapped += text.substr(i, 76) + "\n";
  }
  return wrapped;
}

TEST_F(ExtensionLoaderTest, PlainZipGetsAFreshKeyEachTime) {
  const std::string zip = Zip(
      {{"manifest.json", R"({"name": "z", "background": {"scripts": ["a.js"]}})"},
       {"a.js", "1;"}});
  Switches switches;
  switches.SetSwitch("load-extension", "/given");
  std::vector<std::string> pages;
  ASSERT_TRUE(ProcessExtensions({WrappedBase64(zip), WrappedBase64(zip)},
                                extensions_dir_, &switches, &pages)
                  .IsOk());

  std::vector<std::string> ids;
  const std::string list = switches.GetSwitchValue("load-extension");
  ASSERT_EQ(0u, list.find("/given,")) << list;
  const std::string dirs = list.substr(7);
  const size_t comma = dirs.find(',');
  ASSERT_NE(std::string::npos, comma) << list;
  for (const std::string& dir : {dirs.substr(0, comma), dirs.substr(comma + 1)}) {
    const base::DictValue manifest = ReadManifest(base::FilePath(dir));
    const std::string* key = base::DictFindString(manifest, "key");
    ASSERT_NE(nullptr, key);
    std::string der;
    ASSERT_TRUE(base::DecodeBase64(*key, &der));
    const ExtensionId id = ExtensionIdFromKey(der);
    EXPECT_EQ(extensions_dir_.Append("extension_" + id).value(), dir);
    EXPECT_EQ(std::string::npos, id.find_first_not_of("abcdefghijklmnop"));
    std::string script;
    EXPECT_TRUE(
        base::ReadFileToString(base::FilePath(dir).Append("a.js"), &script));
    EXPECT_EQ("1;", script);
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);
  ASSERT_EQ(2u, pages.size());
  EXPECT_EQ("vellum-extension://" + ids[0] + "/_generated_background_page.html",
            pages[0]);
  EXPECT_EQ("vellum-extension://" + ids[1] + "/_generated_background_page.html",
            pages[1]);

  // No extensions: nothing changes.
  Switches untouched;
  pages = {"kept"};
  ASSERT_TRUE(ProcessExtensions({}, extensions_dir_, &untouched, &pages).IsOk());
  EXPECT_EQ(0u, untouched.size());
  EXPECT_EQ(1u, pages.size());
}

TEST_F(ExtensionLoaderTest, ManifestKeyDecidesTheIdButNotTheDirectory) {
  const TestSigningKey key = Key("manifest_key");
  const std::string key_text = base::EncodeBase64(key.public_key_der);
  const ExtensionId manifest_id = ExtensionIdFromKey(key.public_key_der);
  const std::string zip =
      Zip({{"manifest.json", R"({"key": ")" + key_text +
                                 R"(", "background": {"page": "bg.html"}})"}});
  ScopedWarningCapture capture;
  base::FilePath directory;
  std::string page;
  ASSERT_TRUE(UnpackExtension(base::EncodeBase64(zip), extensions_dir_,
                              &directory, &page)
                  .IsOk());
  EXPECT_EQ("vellum-extension://" + manifest_id + "/bg.html", page);
  EXPECT_EQ(extensions_dir_, directory.DirName());
  EXPECT_NE("extension_" + manifest_id, directory.BaseName().value());
  const base::DictValue manifest = ReadManifest(directory);
  EXPECT_EQ(key_text, *base::DictFindString(manifest, "key"));
  EXPECT_TRUE(capture.warnings().empty());
}

TEST_F(ExtensionLoaderTest, BackgroundPages) {
  const struct {
    const char* manifest;
    const char* page;  // after "vellum-extension://<id>/"; null for none
  } cases[] = {
      {R"({"background": {"scripts": ["a.js"]}})",
       "_generated_background_page.html"},
      {R"({"background": {"scripts": [], "page": "sub/bg.html"}})",
       "sub/bg.html"},
      {R"({"background": {"page": "bg.html", "persistent": true}})", "bg.html"},
      {R"({"background": {"page": "bg.html", "persistent": false}})", nullptr},
      {R"({"background": {"service_worker": "sw.js"}})", nullptr},
      {R"({"name": "none"})", nullptr},
  };
  const ExtensionId id(32, 'c');
  for (const auto& c : cases) {
    std::optional<base::DictValue> manifest =
        base::JsonReadDict(c.manifest, 0);
    ASSERT_TRUE(manifest.has_value()) << c.manifest;
    std::string url = "stale";
    ASSERT_TRUE(ExtensionBackgroundPage(*manifest, id, &url).IsOk());
    EXPECT_EQ(c.page ? "vellum-extension://" + id + "/" + c.page : "", url)
        << c.manifest;
  }
}

TEST_F(ExtensionLoaderTest, Vpk3PackageLoadsUnderItsSigningKey) {
  const TestSigningKey key = Key("signer");
  const std::string package = Vpk3(
      key, Zip({{"manifest.json", R"({"background": {"page": "p.html"}})"},
                {"p.html", "<p>"}}));
  ScopedWarningCapture capture;
  base::FilePath directory;
  std::string page;
  ASSERT_TRUE(UnpackExtension(base::EncodeBase64(package), extensions_dir_,
                              &directory, &page)
                  .IsOk());
  const ExtensionId id = ExtensionIdFromKey(key.public_key_der);
  EXPECT_EQ(extensions_dir_.Append("extension_" + id), directory);
  EXPECT_EQ("vellum-extension://" + id + "/p.html", page);
  const base::DictValue manifest = ReadManifest(directory);
  EXPECT_EQ(base::EncodeBase64(key.public_key_der),
            *base::DictFindString(manifest, "key"));
  EXPECT_TRUE(base::PathExists(directory.Append("p.html")));
  EXPECT_TRUE(capture.warnings().empty());
}

TEST_F(ExtensionLoaderTest, Vpk3ManifestKeyOtherThanHeaderKeyWarns) {
  const TestSigningKey signer = Key("signer");
  const TestSigningKey other = Key("other");
  const std::string other_text = base::EncodeBase64(other.public_key_der);
  const std::string package = Vpk3(
      signer, Zip({{"manifest.json", R"({"key": ")" + other_text +
                                         R"(", "background": {"page": "p"}})"}}));
  ScopedWarningCapture capture;
  base::FilePath directory;
  std::string page;
  ASSERT_TRUE(UnpackExtension(base::EncodeBase64(package), extensions_dir_,
                              &directory, &page)
                  .IsOk());
  const ExtensionId signer_id = ExtensionIdFromKey(signer.public_key_der);
  const ExtensionId other_id = ExtensionIdFromKey(other.public_key_der);
  EXPECT_EQ("extension_" + signer_id, directory.BaseName().value());
  EXPECT_EQ("vellum-extension://" + other_id + "/p", page);
  ASSERT_EQ(1u, capture.warnings().size());
  EXPECT_EQ(
      "Public key in vpk header is different from key in manifest\n"
      "key from header:   " + base::EncodeBase64(signer.public_key_der) +
          "\nkey from manifest: " + other_text +
          "\ngenerated extension id from header key:   " + signer_id +
          "\ngenerated extension id from manifest key: " + other_id + "\n",
      capture.warnings()[0]);
}

TEST_F(ExtensionLoaderTest, DamagedOrForeignVpk3IsRefused) {
  const TestSigningKey key = Key("signer");
  const std::string archive = Zip({{"manifest.json", "{}"}});
  std::string changed = Vpk3(key, archive);
  changed[changed.size() - 30] ^= 0x01;
  TestPackageContents wrong_id;
  wrong_id.rsa_keys = {&key};
  wrong_id.package_id = std::string(16, 'w');
  wrong_id.archive = archive;
  const std::string prefix =
      "session not created: cannot process extension #1\nfrom unknown error: ";
  EXPECT_EQ(prefix + "VPK verification failed: 7", UnpackFailure(changed));
  EXPECT_EQ(prefix + "VPK verification failed: 8",
            UnpackFailure(BuildTestPackage(wrong_id, temp_.GetPath())));
  EXPECT_EQ(prefix +
                "VPK verification failed to parse extension header. Vellum "
                "supports only VPK3 format. Does the extension need to be "
                "updated?",
            UnpackFailure(Vpk3(key, archive, /*version=*/2)));
  EXPECT_FALSE(base::PathExists(extensions_dir_.Append(
      "extension_" + ExtensionIdFromKey(key.public_key_der))));
}

TEST_F(ExtensionLoaderTest, EntriesStayInsideAndLinksAreRefused) {
  // An entry stored as "../x" lands inside the extension as "UP/x".
  const base::FilePath source = temp_.GetPath().Append("parent_src");
  ASSERT_TRUE(base::CreateDirectory(source.Append("inner")));
  ASSERT_TRUE(base::WriteFile(source.Append("inner/manifest.json"),
                              std::string("{}")));
  ASSERT_TRUE(base::WriteFile(source.Append("x"), std::string("outside")));
  const base::FilePath archive = temp_.GetPath().Append("parent.zip");
  ASSERT_EQ(0, RunToolForTesting(
                   {"zip", "-q", archive.value(), "manifest.json", "../x"},
                   source.Append("inner")));
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(archive, &bytes));
  base::FilePath directory;
  std::string page;
  ASSERT_TRUE(UnpackExtension(base::EncodeBase64(bytes), extensions_dir_,
                              &directory, &page)
                  .IsOk());
  std::string content;
  EXPECT_TRUE(base::ReadFileToString(directory.Append("UP/x"), &content));
  EXPECT_EQ("outside", content);
  EXPECT_FALSE(base::PathExists(extensions_dir_.Append("x")));

  // A link, in a plain zip and inside a VPK3 package; the second entry's
  // number is reported.
  const std::string linked = Zip({{"manifest.json", "{}"}}, "link");
  Switches switches;
  std::vector<std::string> pages;
  const CommandStatus status =
      ProcessExtensions({base::EncodeBase64(Zip({{"manifest.json", "{}"}})),
                         base::EncodeBase64(linked)},
                        extensions_dir_, &switches, &pages);
  EXPECT_EQ(kSessionNotCreated, status.code());
  EXPECT_EQ(
      "session not created: cannot process extension #2\nfrom unknown error: "
      "cannot unzip",
      status.message());
  EXPECT_FALSE(switches.HasSwitch("load-extension"));
  EXPECT_EQ(
      "session not created: cannot process extension #1\nfrom unknown error: "
      "cannot unzip",
      UnpackFailure(Vpk3(Key("signer"), linked)));
}

TEST_F(ExtensionLoaderTest, Failures) {
  const std::string prefix =
      "session not created: cannot process extension #1\nfrom unknown error: ";
  const struct {
    std::string package;
    const char* failure;
  } cases[] = {
      {"AB", "cannot extract magic number"},
      {"not a zip archive", "cannot unzip"},
      {Zip({{"other.json", "{}"}}), "cannot read manifest"},
      {Zip({{"manifest.json", "[1]"}}), "invalid manifest"},
      {Zip({{"manifest.json", "{\"a\": "}}), "invalid manifest"},
      {Zip({{"manifest.json", R"({"key": "!!"})"}}),
       "'key' in manifest is not base64 encoded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix + c.failure, UnpackFailure(c.package)) << c.failure;
  }
  Switches switches;
  std::vector<std::string> pages;
  EXPECT_EQ(prefix + "cannot base64 decode",
            ProcessExtensions({"@@@@"}, extensions_dir_, &switches, &pages)
                .message());
}

TEST(AppendToSwitchListTest, KeepsTheCurrentValue) {
  Switches switches;
  AppendToSwitchList(&switches, "load-extension", "/a");
  EXPECT_EQ("/a", switches.GetSwitchValue("load-extension"));
  AppendToSwitchList(&switches, "load-extension", "/b,/c");
  EXPECT_EQ("/a,/b,/c", switches.GetSwitchValue("load-extension"));
}

}  // namespace
}  // namespace webdriver
