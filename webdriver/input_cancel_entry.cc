#include "webdriver/input_cancel_entry.h"

#include <utility>

#include "base/check.h"

namespace webdriver {

namespace {

// The released form of every kind of event.
constexpr int32_t kReleasedType = 1;
static_assert(kReleasedMouseEventType == kReleasedType);
static_assert(kTouchEnd == kReleasedType);
static_assert(KeyEvent::kKeyUp == kReleasedType);

}  // namespace

InputCancelEntry::InputCancelEntry(std::string source_id,
                                   const MouseEvent* mouse,
                                   const TouchEvent* touch, const KeyEvent* key)
    : source_id_(std::move(source_id)) {
  if (mouse) {
    mouse_event_ = std::make_unique<MouseEvent>(*mouse);
    mouse_event_->type = kReleasedType;
  } else if (touch) {
    touch_event_ = std::make_unique<TouchEvent>(*touch);
    touch_event_->type = kReleasedType;
  } else {
    CHECK(key);
    key_event_ = std::make_unique<KeyEvent>(*key);
    key_event_->type = kReleasedType;
  }
}

}  // namespace webdriver
