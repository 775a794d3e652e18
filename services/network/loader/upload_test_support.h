// Test side of upload file opening: a network context client over a real
// pipe that opens the files it is asked for (or keeps the request for the
// test to answer), and a count of a directory's files this process holds
// open, to see that opened files are closed again.

#ifndef SERVICES_NETWORK_LOADER_UPLOAD_TEST_SUPPORT_H_
#define SERVICES_NETWORK_LOADER_UPLOAD_TEST_SUPPORT_H_

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/scoped_file.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/platform_handle_wrappers.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/public/bindings/network_context_client.lumom.h"

namespace network::test {

class FakeNetworkContextClient : public lumom::NetworkContextClient {
 public:
  struct Request {
    lumom::OriginatingProcessId process_id;
    bool async = false;
    std::vector<std::string> paths;
    std::string url;
    OpenFilesForUploadCallback callback;
  };

  FakeNetworkContextClient() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::NetworkContextClientReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    remote_ = std::make_unique<lumom::NetworkContextClientRemote>(
        std::move(theirs), base::GetCurrentSequencedTaskRunner());
  }

  // Serves the client end of a pipe whose other end the caller hands on.
  explicit FakeNetworkContextClient(lumo::ScopedHandle receiver_end) {
    receiver_ = std::make_unique<lumom::NetworkContextClientReceiver>(
        this, std::move(receiver_end), base::GetCurrentSequencedTaskRunner());
  }

  // The proxy the network side calls; null for a client made over a pipe
  // end.
  lumom::NetworkContextClient* proxy() {
    return remote_ ? remote_->operator->() : nullptr;
  }
  // Closes the client's end: replies still owed are never sent.
  void CloseReceiver() { receiver_.reset(); }

  // Opens `paths` read-only and answers with them.
  static void Answer(OpenFilesForUploadCallback callback,
                     const std::vector<std::string>& paths,
                     int32_t net_error = 0) {
    std::vector<lumom::FileRecord> files;
    for (const std::string& path : paths) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      CHECK_GE(fd, 0) << path;
      files.push_back(lumom::FileRecord{
          lumo::WrapPlatformFile(base::ScopedFile(fd)), /*async=*/true});
    }
    std::move(callback).Run(net_error, std::move(files));
  }

  // lumom::NetworkContextClient:
  void OpenFilesForUpload(const lumom::OriginatingProcessId& process_id,
                          bool async,
                          const std::vector<lumom::FilePathRecord>& file_paths,
                          const lumom::URLRecord& url,
                          OpenFilesForUploadCallback callback) override {
    Request request{process_id, async, {}, url.url, std::move(callback)};
    for (const lumom::FilePathRecord& path : file_paths) {
      request.paths.push_back(path.path);
    }
    batch_sizes.push_back(request.paths.size());
    if (hold_requests) {
      held.push_back(std::move(request));
      return;
    }
    Answer(std::move(request.callback), request.paths);
    last = std::move(request);
  }
  void QueryOriginList(const std::vector<lumom::OriginRecord>&,
                       QueryOriginListCallback callback) override {
    std::move(callback).Run({});
  }
  void QueryOrigin(const lumom::OriginRecord&,
                   QueryOriginCallback callback) override {
    std::move(callback).Run(false);
  }
  void QueryFlag(QueryFlagCallback callback) override {
    std::move(callback).Run(false);
  }
  void Notify() override {}

  // Keep the requests in `held` instead of answering them.
  bool hold_requests = false;
  std::vector<Request> held;
  Request last;
  std::vector<size_t> batch_sizes;

 private:
  std::unique_ptr<lumom::NetworkContextClientReceiver> receiver_;
  std::unique_ptr<lumom::NetworkContextClientRemote> remote_;
};

// How many descriptors of this process name files under `dir`.
inline int OpenFilesUnder(const base::FilePath& dir) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  CHECK(fds);
  while (dirent* entry = readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    const ssize_t size = readlink(link.c_str(), target, sizeof(target) - 1);
    if (size <= 0) continue;
    const std::string name(target, static_cast<size_t>(size));
    if (name.rfind(dir.value() + "/", 0) == 0) ++count;
  }
  closedir(fds);
  return count;
}

}  // namespace network::test

#endif  // SERVICES_NETWORK_LOADER_UPLOAD_TEST_SUPPORT_H_
