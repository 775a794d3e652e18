#ifndef UI_GFX_X_X11_EVENT_H_
#define UI_GFX_X_X11_EVENT_H_

// X11Event: one event as raw bytes plus its kind, decoded on first access
// through a typed view and then kept as the decoded record. The client
// reads no events from the server; the key converter builds synthetic key
// events from records.

#include <cstdint>
#include <memory>

#include "ui/gfx/x/shared_bytes.h"
#include "ui/gfx/x/x11_extensions.h"
#include "ui/gfx/x/xproto.h"

namespace x11 {

// The system's own numbering of event kinds.
enum class X11EventType : uint8_t {
  kNone = 0,
  kInputDevice = 23,  // an XInput 2 device event
  kKey = 44,          // core KeyPress and KeyRelease
  kReparentNotify = 45,
  kConfigureNotify = 46,
  kPropertyNotify = 47,
};

class X11Event {
 public:
  X11Event() = default;
  // A raw event of a known kind.
  X11Event(X11EventType type, uint8_t opcode, SharedBytesRef raw);
  // A synthetic core key event.
  X11Event(const KeyEvent& key_event, bool send_event);
  X11Event(X11Event&&) = default;
  X11Event& operator=(X11Event&&) = default;
  ~X11Event() = default;

  X11EventType type() const { return type_; }
  bool send_event() const { return send_event_; }

  // Typed views: null for an event of another kind.
  const KeyEvent* AsKeyEvent() { return As<KeyEvent>(X11EventType::kKey); }
  const Input::DeviceEvent* AsInputDeviceEvent() {
    return As<Input::DeviceEvent>(X11EventType::kInputDevice);
  }
  const ReparentNotifyEvent* AsReparentNotify() {
    return As<ReparentNotifyEvent>(X11EventType::kReparentNotify);
  }
  const ConfigureNotifyEvent* AsConfigureNotify() {
    return As<ConfigureNotifyEvent>(X11EventType::kConfigureNotify);
  }
  const PropertyNotifyEvent* AsPropertyNotify() {
    return As<PropertyNotifyEvent>(X11EventType::kPropertyNotify);
  }

 private:
  using Deleter = void (*)(void*);
  template <typename T>
  static void Delete(void* record) {
    delete static_cast<T*>(record);
  }

  template <typename T>
  const T* As(X11EventType type) {
    if (type_ != type) return nullptr;
    if (!record_) {
      auto record = std::make_unique<T>();
      if (raw_) {
        X11ReadBuffer buffer(raw_);
        T::Read(buffer, record.get());
      }
      record->opcode = opcode_;
      record_ = RecordPtr(record.release(), &Delete<T>);
      raw_.reset();
    }
    return static_cast<const T*>(record_.get());
  }

  using RecordPtr = std::unique_ptr<void, Deleter>;

  bool send_event_ = false;
  X11EventType type_ = X11EventType::kNone;
  uint8_t opcode_ = 0;
  SharedBytesRef raw_;
  RecordPtr record_{nullptr, &Delete<char>};
};

}  // namespace x11

#endif  // UI_GFX_X_X11_EVENT_H_
