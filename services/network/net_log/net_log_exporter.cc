#include "services/network/net_log/net_log_exporter.h"

#include <algorithm>
#include <utility>

#include "base/files/file_deletion.h"
#include "base/files/temp_file_util.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "lumo/bindings/platform_handle_wrappers.h"
#include "net/base/net_errors.h"
#include "net/url_request/stack/net_log_net_info.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_util.h"

namespace network {

namespace {

constexpr base::TaskTraits kFileTraits(base::TaskPriority::USER_BLOCKING,
                                       base::MayBlock(),
                                       base::TaskShutdownBehavior::SKIP_ON_SHUTDOWN);

// The scratch directory's name begins with the prefix of the runtime's
// scoped temporary directories; it is made with mode 0700.
constexpr char kScratchDirPrefix[] = "scoped_dir";

}  // namespace

// The whole state the event log's readers expect of one context: resolver,
// pools, HTTP/2 and QUIC sessions, alternative services, cache, reporting.
base::DictValue CollectNetInfo(const net::URLRequestContextImpl* context) {
  return net::NetLogNetInfo(context);
}

bool RequestCreatedBefore(const net::URLRequestImpl* a,
                          const net::URLRequestImpl* b) {
  if (a->creation_time() != b->creation_time())
    return a->creation_time() < b->creation_time();
  return a->net_log_source().id < b->net_log_source().id;
}

void NetLogEntriesForActiveRequests(
    const std::vector<const net::URLRequestContextImpl*>& contexts,
    net::NetLogObserverBase* observer) {
  std::vector<const net::URLRequestImpl*> requests;
  for (const net::URLRequestContextImpl* context : contexts) {
    context->ForEachLiveRequest([&](const net::URLRequestImpl& request) {
      requests.push_back(&request);
    });
  }
  std::sort(requests.begin(), requests.end(), RequestCreatedBefore);
  for (const net::URLRequestImpl* request : requests) {
    observer->OnAddEntry(net::NetLogEntry(
        net::NetLogEventType::REQUEST_ALIVE, request->net_log_source(),
        net::NetLogEventPhase::BEGIN, request->creation_time(),
        request->GetStateAsValue(net::NetLogCaptureMode::kDefault)));
  }
}

NetLogExporter::NetLogExporter(net::URLRequestContextImpl* context)
    : context_(context) {}

NetLogExporter::~NetLogExporter() {
  // Destroyed while waiting for the scratch directory: the reply finds
  // this gone and deletes the directory.
  if (base::FileIsValid(destination_)) CloseFileOffThread(std::move(destination_));
}

void NetLogExporter::Start(lumom::FileRecord destination,
                           const base::DictValue& extra_constants,
                           int32_t capture_mode, uint64_t max_file_size,
                           StartCallback callback) {
  base::File file(lumo::UnwrapPlatformHandle(std::move(destination.file)).TakeFD(),
                  destination.async);
  if (state_ != NetLogExporterState::kIdle) {
    CloseFileOffThread(std::move(file));
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  destination_ = std::move(file);
  state_ = NetLogExporterState::kWaitingForScratchDir;
  const auto mode = static_cast<net::NetLogCaptureMode>(capture_mode);
  if (max_file_size == kUnlimitedFileSize) {
    StartWithScratchDir(base::DictClone(extra_constants), mode, max_file_size,
                        std::move(callback), base::FilePath());
    return;
  }
  auto path = std::make_shared<base::FilePath>();
  base::PostTaskToThreadPoolAndReply(
      base::SourceLocation("Start", __FILE__, __LINE__), kFileTraits,
      base::BindSingleUse(
          [](std::shared_ptr<base::FilePath> out, ScratchDirHook hook) {
            *out = CreateScratchDir(std::move(hook));
          },
          path, scratch_dir_create_handler_for_tests_),
      base::BindSingleUse(
          [](std::shared_ptr<base::FilePath> out,
             const base::WeakHandle<NetLogExporter>& exporter,
             base::DictValue constants, net::NetLogCaptureMode capture,
             uint64_t max_size, StartCallback reply) {
            StartWithScratchDirOrCleanup(exporter, std::move(constants),
                                         capture, max_size, std::move(reply),
                                         *out);
          },
          path, weak_factory_.GetWeakHandle(), base::DictClone(extra_constants), mode,
          max_file_size, std::move(callback)));
}

void NetLogExporter::Stop(const base::DictValue& polled_values,
                          StopCallback callback) {
  if (state_ != NetLogExporterState::kRunning) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  base::DictValue net_info = CollectNetInfo(context_);
  base::DictMerge(net_info, base::DictClone(polled_values));
  file_net_observer_->StopObserving(
      std::make_unique<base::Value>(base::ValueFromDict(std::move(net_info))),
      base::BindSingleUse(
          [](StopCallback reply) { std::move(reply).Run(net::OK); },
          std::move(callback)));
  file_net_observer_.reset();
  state_ = NetLogExporterState::kIdle;
}

// static
void NetLogExporter::CloseFileOffThread(base::File file) {
  if (!base::FileIsValid(file)) return;
  base::PostTaskToThreadPool(
      base::SourceLocation("CloseFileOffThread", __FILE__, __LINE__),
      kFileTraits,
      base::BindSingleUse([](base::File closing) { closing.Close(); },
                          std::move(file)));
}

// static
base::FilePath NetLogExporter::CreateScratchDir(ScratchDirHook hook) {
  if (hook) return hook.Run();
  base::FilePath temp_dir;
  base::FilePath path;
  if (!base::GetTempDir(&temp_dir) ||
      !base::CreateTemporaryDirInDir(temp_dir, kScratchDirPrefix, &path)) {
    return base::FilePath();
  }
  return path;
}

// static
void NetLogExporter::StartWithScratchDirOrCleanup(
    const base::WeakHandle<NetLogExporter>& exporter,
    base::DictValue extra_constants, net::NetLogCaptureMode capture_mode,
    uint64_t max_file_size, StartCallback callback,
    const base::FilePath& scratch_dir_path) {
  if (NetLogExporter* self = exporter.get()) {
    self->StartWithScratchDir(std::move(extra_constants), capture_mode,
                              max_file_size, std::move(callback),
                              scratch_dir_path);
    return;
  }
  if (scratch_dir_path.empty()) return;
  base::PostTaskToThreadPool(
      base::SourceLocation("StartWithScratchDirOrCleanup", __FILE__, __LINE__),
      base::TaskTraits(base::TaskPriority::USER_BLOCKING, base::MayBlock(),
                       base::TaskShutdownBehavior::BLOCK_SHUTDOWN),
      base::BindSingleUse(
          [](const base::FilePath& path) {
            // Cleanup nobody waits for: a scratch entry that cannot be
            // removed stays behind.
            (void)base::DeleteFile(path);
          },
          scratch_dir_path));
}

void NetLogExporter::StartWithScratchDir(base::DictValue extra_constants,
                                         net::NetLogCaptureMode capture_mode,
                                         uint64_t max_file_size,
                                         StartCallback callback,
                                         const base::FilePath& scratch_dir_path) {
  if (max_file_size != kUnlimitedFileSize && scratch_dir_path.empty()) {
    state_ = NetLogExporterState::kIdle;
    CloseFileOffThread(std::move(destination_));
    std::move(callback).Run(net::ERR_INSUFFICIENT_RESOURCES);
    return;
  }
  state_ = NetLogExporterState::kRunning;
  auto constants = std::make_unique<base::DictValue>(
      net::NetLogConstants(net::NetLogConstantsMode::kFull));
  base::DictMerge(*constants, std::move(extra_constants));
  if (max_file_size != kUnlimitedFileSize) {
    file_net_observer_ = net::FileNetLogObserver::CreateBounded(
        scratch_dir_path, std::move(destination_), max_file_size, capture_mode,
        std::move(constants));
  } else {
    file_net_observer_ = net::FileNetLogObserver::CreateUnbounded(
        std::move(destination_), capture_mode, std::move(constants));
  }
  // The context belongs to no network service: only its own requests are
  // listed.
  AddEntriesForActiveRequests({context_}, file_net_observer_.get());
  file_net_observer_->StartObserving(context_->net_log());
  std::move(callback).Run(net::OK);
}

}  // namespace network
