#ifndef WEBDRIVER_INPUT_CANCEL_ENTRY_H_
#define WEBDRIVER_INPUT_CANCEL_ENTRY_H_

// One press made by the actions commands that "release actions" undoes: the
// input source it belongs to and the event that undoes it.

#include <memory>
#include <string>

#include "webdriver/browser/key_event.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"

namespace webdriver {

class InputCancelEntry {
 public:
  // Copies the first event given, in the order mouse, touch, key, and turns
  // it into its released form (mouse released, touch end, key up). The
  // source is named by its id rather than pointed at: its input state lives
  // in the session's input-state dictionary, which may move it, and a
  // source that is gone is then simply not found.
  InputCancelEntry(std::string source_id, const MouseEvent* mouse,
                   const TouchEvent* touch, const KeyEvent* key);
  InputCancelEntry(InputCancelEntry&&) = default;
  InputCancelEntry& operator=(InputCancelEntry&&) = default;
  InputCancelEntry(const InputCancelEntry&) = delete;
  InputCancelEntry& operator=(const InputCancelEntry&) = delete;

  const std::string& source_id() const { return source_id_; }
  // Exactly one of these is set.
  const MouseEvent* mouse_event() const { return mouse_event_.get(); }
  const TouchEvent* touch_event() const { return touch_event_.get(); }
  const KeyEvent* key_event() const { return key_event_.get(); }

 private:
  std::string source_id_;
  std::unique_ptr<MouseEvent> mouse_event_;
  std::unique_ptr<TouchEvent> touch_event_;
  std::unique_ptr<KeyEvent> key_event_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_INPUT_CANCEL_ENTRY_H_
