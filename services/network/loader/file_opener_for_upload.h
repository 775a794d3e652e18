// FileOpenerForUpload: opens the files a request body names. The network
// service may not open files itself: it asks the owner of its network
// context, through the context's client, to open them on behalf of the
// requesting process, at most 64 at a time, and hands the opened files (in
// path order) or a net error to its callback.
//
// Files that nobody wants any more are closed on a thread-pool sequence
// that may block, never on the network sequence.

#ifndef SERVICES_NETWORK_LOADER_FILE_OPENER_FOR_UPLOAD_H_
#define SERVICES_NETWORK_LOADER_FILE_OPENER_FOR_UPLOAD_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "services/network/public/bindings/network_context_client.lumom.h"
#include "services/network/public/bindings/url_loader_factory_params.lumom.h"
#include "url/canonical_url.h"

namespace network {

class FileOpenerForUpload {
 public:
  // OK and the files, in the order of the paths; or a negative net error
  // and no files.
  using OpenedCallback =
      base::SingleUseCallback<void(int32_t net_error, std::vector<base::File>)>;

  static constexpr size_t kMaxFilesPerBatch = 64;

  // `client` is called by Start and then only from within its own replies,
  // so it may go before the opener: a client destroyed first drops the
  // reply it owes, which fails the opening.
  FileOpenerForUpload(std::vector<base::FilePath> paths,
                      const url::CanonicalURL& url,
                      const lumom::OriginatingProcessId& process_id,
                      lumom::NetworkContextClient* client,
                      OpenedCallback callback);
  FileOpenerForUpload(const FileOpenerForUpload&) = delete;
  FileOpenerForUpload& operator=(const FileOpenerForUpload&) = delete;
  // Closes, off the sequence, the files opened so far; a reply still owed
  // has its files closed the same way when it arrives. A reply that the
  // client drops unanswered (its pipe closed) fails the opening with
  // ERR_FAILED, so the load still ends.
  ~FileOpenerForUpload();

  void Start();

  // Closes `files` on a thread-pool sequence that may block.
  static void PostCloseFiles(std::vector<base::File> files);

 private:
  class BatchReply;

  // Asks the client for the next batch of paths.
  void OpenFilesInBatch();
  void OnFilesOpened(size_t count, int32_t net_error,
                     std::vector<lumom::FileRecord> files);
  void Finish(int32_t net_error);

  const std::vector<base::FilePath> paths;
  const lumom::URLRecord url;
  const lumom::OriginatingProcessId process_id;
  lumom::NetworkContextClient* const client;
  OpenedCallback callback;
  std::vector<base::File> opened;
  const base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  base::WeakHandleFactory<FileOpenerForUpload> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_FILE_OPENER_FOR_UPLOAD_H_
