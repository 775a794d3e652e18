#include "services/network/loader/file_opener_for_upload.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "lumo/bindings/platform_handle_wrappers.h"
#include "net/base/net_errors.h"

namespace network {

namespace {

std::vector<base::File> ToFiles(std::vector<lumom::FileRecord> records) {
  std::vector<base::File> files;
  files.reserve(records.size());
  for (lumom::FileRecord& record : records) {
    lumo::core::PlatformHandle handle =
        lumo::UnwrapPlatformHandle(std::move(record.file));
    files.emplace_back(handle.TakeFD(), record.async);
  }
  return files;
}

// The client's upload-file request: the client interface's
// OpenFilesForUpload, under the name the opener knows it by.
void RequestUploadFiles(
    lumom::NetworkContextClient* client,
    const lumom::OriginatingProcessId& process_id, bool async,
    const std::vector<lumom::FilePathRecord>& paths, const lumom::URLRecord& url,
    lumom::NetworkContextClient::OpenFilesForUploadCallback callback) {
  client->OpenFilesForUpload(process_id, async, paths, url,
                             std::move(callback));
}

}  // namespace

// The reply of one batch. Dropped unrun, it answers the batch with
// ERR_FAILED in a task of its own.
class FileOpenerForUpload::BatchReply {
 public:
  BatchReply(base::WeakHandle<FileOpenerForUpload> opener, size_t count,
             base::TaskRunnerRef<base::SequencedTaskRunner> task_runner)
      : opener_(std::move(opener)),
        count_(count),
        task_runner_(std::move(task_runner)) {}
  BatchReply(const BatchReply&) = delete;
  BatchReply& operator=(const BatchReply&) = delete;
  ~BatchReply() {
    if (answered_ || !opener_.get()) return;
    task_runner_->PostTask(
        FROM_HERE,
        base::BindSingleUse(&FileOpenerForUpload::OnFilesOpened, opener_,
                            count_, int32_t{net::ERR_FAILED},
                            std::vector<lumom::FileRecord>()));
  }

  void Run(int32_t net_error, std::vector<lumom::FileRecord> files) {
    answered_ = true;
    if (FileOpenerForUpload* opener = opener_.get()) {
      opener->OnFilesOpened(count_, net_error, std::move(files));
      return;
    }
    PostCloseFiles(ToFiles(std::move(files)));
  }

 private:
  const base::WeakHandle<FileOpenerForUpload> opener_;
  const size_t count_;
  const base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  bool answered_ = false;
};

FileOpenerForUpload::FileOpenerForUpload(
    std::vector<base::FilePath> paths, const url::CanonicalURL& url,
    const lumom::OriginatingProcessId& process_id,
    lumom::NetworkContextClient* client, OpenedCallback callback)
    : paths(std::move(paths)),
      url{url.spec()},
      process_id(process_id),
      client(client),
      callback(std::move(callback)),
      task_runner_(base::GetCurrentSequencedTaskRunner()) {
  CHECK(client);
  CHECK(this->callback);
}

FileOpenerForUpload::~FileOpenerForUpload() {
  if (!opened.empty()) PostCloseFiles(std::move(opened));
  weak_factory_.InvalidateAll();
}

void FileOpenerForUpload::Start() {
  opened.reserve(paths.size());
  OpenFilesInBatch();
}

// static
void FileOpenerForUpload::PostCloseFiles(std::vector<base::File> files) {
  if (files.empty()) return;
  // Destroying the files closes them.
  base::PostTaskToThreadPool(
      FROM_HERE, {base::MayBlock(), base::TaskPriority::USER_VISIBLE},
      base::BindSingleUse([](std::vector<base::File>) {}, std::move(files)));
}

void FileOpenerForUpload::OpenFilesInBatch() {
  const size_t first = opened.size();
  const size_t count = std::min(paths.size() - first, kMaxFilesPerBatch);
  std::vector<lumom::FilePathRecord> batch;
  batch.reserve(count);
  for (size_t i = first; i < first + count; ++i) {
    batch.push_back(lumom::FilePathRecord{paths[i].value()});
  }
  // The client's upload-file request. The reply finds no opener once it is
  // gone; its files are closed all the same.
  RequestUploadFiles(
      client, process_id, /*async=*/true, batch, url,
      base::BindSingleUse(
          [](const std::unique_ptr<BatchReply>& reply, int32_t net_error,
             std::vector<lumom::FileRecord> files) {
            reply->Run(net_error, std::move(files));
          },
          std::make_unique<BatchReply>(weak_factory_.GetWeakHandle(), count,
                                       task_runner_)));
}

void FileOpenerForUpload::OnFilesOpened(size_t count, int32_t net_error,
                                        std::vector<lumom::FileRecord> files) {
  std::vector<base::File> received = ToFiles(std::move(files));
  // A count that does not match, or a code that is no error, is a failure.
  if ((net_error == net::OK && received.size() != count) || net_error > 0 ||
      net_error == net::ERR_IO_PENDING) {
    net_error = net::ERR_FAILED;
  }
  if (net_error != net::OK) {
    PostCloseFiles(std::move(received));
    Finish(net_error);
    return;
  }
  for (base::File& file : received) opened.push_back(std::move(file));
  if (opened.size() < paths.size()) {
    OpenFilesInBatch();
    return;
  }
  Finish(net::OK);
}

void FileOpenerForUpload::Finish(int32_t net_error) {
  // The callback may destroy the opener.
  if (net_error == net::OK) {
    std::move(callback).Run(net::OK, std::move(opened));
    return;
  }
  std::move(callback).Run(net_error, {});
}

}  // namespace network
