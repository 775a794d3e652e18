// Test-only: a channel delegate that keeps what a channel delivers (each
// message's bytes and descriptors, and each error) and lets a test wait,
// running the current thread's loop, until a condition over them holds.

#ifndef LUMO_CORE_CHANNEL_COLLECTOR_FOR_TESTING_H_
#define LUMO_CORE_CHANNEL_COLLECTOR_FOR_TESTING_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_loop.h"
#include "lumo/core/channel.h"

namespace lumo::core {

class ChannelCollectorForTesting : public ChannelDelegate {
 public:
  // With `nexo`, the channel uses the node layer's framing.
  explicit ChannelCollectorForTesting(bool nexo = false) : nexo_(nexo) {}

  bool ServesNexo() override { return nexo_; }
  void DeliverMessage(const void* payload, size_t size,
                      std::vector<PlatformHandle> handles) override {
    payloads.emplace_back(static_cast<const char*>(payload), size);
    received_handles.push_back(std::move(handles));
    Wake();
  }
  void ReportError(ChannelError error) override {
    errors.push_back(error);
    Wake();
  }
  void WaitUntil(const std::function<bool()>& done) {
    while (!done()) {
      base::RunLoop loop;
      quit_ = &loop;
      loop.Run();
      quit_ = nullptr;
    }
  }

  std::vector<std::string> payloads;
  std::vector<std::vector<PlatformHandle>> received_handles;
  std::vector<ChannelError> errors;

 private:
  void Wake() {
    if (quit_) quit_->Quit();
  }
  const bool nexo_;
  base::RunLoop* quit_ = nullptr;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_CHANNEL_COLLECTOR_FOR_TESTING_H_
