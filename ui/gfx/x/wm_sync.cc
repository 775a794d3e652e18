#include "ui/gfx/x/wm_sync.h"

#include "base/check.h"
#include "ui/gfx/x/x11_connection.h"
#include "ui/gfx/x/x11_event.h"

namespace x11 {
namespace {

constexpr uint32_t kSyncEventMask = kPropertyChangeMask | kStructureNotifyMask;

}  // namespace

WmSync::WmSync(X11Connection* connection, base::SingleUseClosure on_synced)
    : connection_(connection), on_synced_(std::move(on_synced)) {
  connection_->AddEventObserver(this);
  observing_ = connection_;
  window_ = connection_->GenerateId();

  CreateWindowRequest create;
  create.wid = window_;
  create.parent = connection_->default_root();
  create.x = -10000;
  create.y = -10000;
  create.width = 10;
  create.height = 10;
  create.values.event_mask = kSyncEventMask;
  connection_->CreateWindow(create);

  selector_ = connection_->ScopedSelectEvent(window_, kSyncEventMask);

  ConfigureWindowRequest configure;
  configure.window = window_;
  configure.x = -200;
  configure.y = -200;
  configure.width = 20;
  configure.height = 20;
  connection_->ConfigureWindow(configure);
  connection_->Flush();
}

WmSync::~WmSync() {
  Cleanup();
  if (observing_) observing_->RemoveEventObserver(this);
  on_synced_.Reset();
}

void WmSync::Cleanup() {
  if (!window_) return;
  if (observing_) {
    observing_->RemoveEventObserver(this);
    observing_ = nullptr;
  }
  selector_.Reset();
  connection_->DestroyWindow(window_);
  window_ = 0;
}

void WmSync::OnEvent(X11Event& event) {
  if (!window_) return;
  Window window = 0;
  if (const auto* property = event.AsPropertyNotify())
    window = property->window;
  else if (const auto* reparent = event.AsReparentNotify())
    window = reparent->window;
  else if (const auto* configure = event.AsConfigureNotify())
    window = configure->window;
  if (window != window_) return;
  Cleanup();
  CHECK(on_synced_);
  std::move(on_synced_).Run();
}

}  // namespace x11
