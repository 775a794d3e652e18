#include "webdriver/browser/download_dir_setter.h"

#include <memory>
#include <string>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

constexpr char kBehavior[] = "Browser.setDownloadBehavior";

class DownloadDirSetterTest : public testing::Test {
 protected:
  DownloadDirSetterTest() : page_("T1", "S1", false), setter_(&page_) {}

  void TearDown() override { page_.DropListener(&setter_); }

  std::string SentPath() {
    base::DictValue params = scripted_.LastSentParams(kBehavior);
    const std::string* behavior = base::DictFindString(params, "behavior");
    EXPECT_TRUE(behavior && *behavior == "allow");
    const std::string* path = base::DictFindString(params, "downloadPath");
    return path ? *path : "<none>";
  }

  ScriptedClientForTesting scripted_;
  DizIrireClientImpl page_;
  DownloadDirSetter setter_;
};

TEST_F(DownloadDirSetterTest, DirectoryKeptUntilReadyThenSentAtOnce) {
  ASSERT_TRUE(setter_.SetDownloadDirectory("/downloads/early").IsOk());
  EXPECT_EQ(0u, scripted_.CountSent(kBehavior));
  ASSERT_TRUE(page_.AttachToParent(scripted_.client()).IsOk());
  ASSERT_EQ(1u, scripted_.CountSent(kBehavior));
  EXPECT_EQ("/downloads/early", SentPath());

  ASSERT_TRUE(setter_.SetDownloadDirectory("/downloads/later").IsOk());
  ASSERT_EQ(2u, scripted_.CountSent(kBehavior));
  EXPECT_EQ("/downloads/later", SentPath());
}

TEST_F(DownloadDirSetterTest, NothingSentWithoutDirectoryAndFailuresReturned) {
  ASSERT_TRUE(page_.AttachToParent(scripted_.client()).IsOk());
  EXPECT_EQ(0u, scripted_.CountSent(kBehavior));
  scripted_.Script(kBehavior, R"(!{"code":-32000,"message":"no such path"})");
  CommandStatus status = setter_.SetDownloadDirectory("/missing");
  EXPECT_TRUE(status.IsError());
  EXPECT_NE(std::string::npos, status.message().find("no such path"));
}

}  // namespace
}  // namespace webdriver
