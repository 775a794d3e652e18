#include "webdriver/browser/download_dir_setter.h"

#include "webdriver/browser/dizirire_client.h"

namespace webdriver {

DownloadDirSetter::DownloadDirSetter(DizIrireClient* client) : client_(client) {
  client_->AddListener(this);
}

DownloadDirSetter::~DownloadDirSetter() = default;

bool DownloadDirSetter::WantsConnectNotice() const { return true; }
bool DownloadDirSetter::WantsBrowserEvents() const { return false; }

CommandStatus DownloadDirSetter::SetDownloadDirectory(
    const std::string& directory) {
  directory_ = std::make_unique<std::string>(directory);
  if (!client_ready_)
    return CommandStatus();
  return ApplyDirectory();
}

CommandStatus DownloadDirSetter::ApplyDirectory() {
  base::DictValue params;
  base::DictSetString(params, "behavior", "allow");
  base::DictSetString(params, "downloadPath", *directory_);
  return client_->IssueCommand("Browser.setDownloadBehavior", params);
}

CommandStatus DownloadDirSetter::OnClientReady(DizIrireClient*) {
  client_ready_ = true;
  if (!directory_)
    return CommandStatus();
  return ApplyDirectory();
}

CommandStatus DownloadDirSetter::OnProtocolEvent(DizIrireClient*,
                                                 const std::string&,
                                                 const base::DictValue&) {
  return CommandStatus();
}

CommandStatus DownloadDirSetter::OnCommandDone(DizIrireClient*,
                                               const std::string&,
                                               const base::DictValue*,
                                               const Deadline&) {
  return CommandStatus();
}

}  // namespace webdriver
