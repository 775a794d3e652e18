#ifndef UI_GFX_X_X11_CONNECTION_H_
#define UI_GFX_X_X11_CONNECTION_H_

// X11Connection: the calling thread's client connection to the X display,
// over libxcb. It opens the display, reads the set-up, discovers the
// extensions and negotiates their versions, sends the requests that the
// protocol code has encoded, matches replies and errors to requests by
// sequence number and turns error packets into error objects. It serves
// request-and-wait round trips only: no event is ever read.
//
// One connection per thread (X11Connection::Get), used only by that thread;
// no locks. A display that cannot be reached gives a connection whose Ready()
// stays false: requests then return empty futures and callers fall back to
// the US layout.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "ui/gfx/x/event_mask_registry.h"
#include "ui/gfx/x/x11_error.h"
#include "ui/gfx/x/x11_event_observer.h"
#include "ui/gfx/x/x11_extensions.h"
#include "ui/gfx/x/x11_reply_future.h"
#include "ui/gfx/x/x11_write_buffer.h"
#include "ui/gfx/x/xproto.h"

struct xcb_connection_t;

namespace x11 {

class PropertyCache;
class WmSync;
class X11AtomCache;
class X11KeyboardState;

class X11Connection {
 public:
  // The calling thread's connection, opened on first use with the "display"
  // switch (or the environment's display) and closed when the thread exits.
  static X11Connection* Get();

  // `address` empty: the "display" switch of the process, else the
  // environment.
  explicit X11Connection(const std::string& address = std::string());
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  bool Ready() const;
  void Flush();
  uint32_t GenerateId();

  const std::string& display_name() const { return display_name_; }
  const Setup& setup() const { return setup_; }
  const Screen& default_screen() const { return *default_screen_; }
  Window default_root() const { return default_screen_->root; }
  const Depth& default_root_depth() const { return *default_root_depth_; }
  const VisualType& default_root_visual() const { return *default_root_visual_; }
  // The pixmap format of a depth, or null.
  const Format* GetFormatForDepth(uint8_t depth) const;
  // The default screen's visual with this id and its format, or false.
  [[nodiscard]] bool GetVisualInfo(VisualId id, const Format** format,
                                   const VisualType** visual) const;
  // In 4-byte units; 0 when BIG-REQUESTS gave none.
  uint32_t extended_max_request_length() const {
    return extended_max_request_length_;
  }

  const X11ExtensionManager& extensions() const { return extensions_; }
  BigRequests& bigreq() const { return extensions_.bigreq(); }
  Dri3& dri3() const { return extensions_.dri3(); }
  Glx& glx() const { return extensions_.glx(); }
  RandR& randr() const { return extensions_.randr(); }
  Render& render() const { return extensions_.render(); }
  ScreenSaver& screensaver() const { return extensions_.screensaver(); }
  Shape& shape() const { return extensions_.shape(); }
  Shm& shm() const { return extensions_.shm(); }
  Sync& sync() const { return extensions_.sync(); }
  XFixes& xfixes() const { return extensions_.xfixes(); }
  Input& xinput() const { return extensions_.xinput(); }
  Xkb& xkb() const { return extensions_.xkb(); }
  Test& xtest() const { return extensions_.xtest(); }

  // Hands an encoded request to libxcb: fills in its length (the plain
  // 16-bit field, or the BIG-REQUESTS form), sends it and queues an entry
  // for its answer. Returns none when nothing was sent.
  [[nodiscard]] std::optional<X11FutureState> SendRequest(
      X11WriteBuffer* buffer, const char* name, bool generates_reply,
      bool reply_has_fds);
  // Blocks until the request's entry has its reply and/or error.
  void WaitForResponse(const X11FutureState& future);
  // Moves the response out of the entry and drops its handler; a second
  // take of the same request is a fatal check.
  void TakeResponse(const X11FutureState& future, SharedBytesRef* reply,
                    std::unique_ptr<X11Error>* error);
  void SetResponseHandler(const X11FutureState& future,
                          X11RawResponseHandler handler);

  std::unique_ptr<X11Error> ParseError(SharedBytesRef packet) const;
  KeySym KeycodeToKeysym(KeyCode keycode, uint32_t modifiers) const;
  X11KeyboardState* keyboard_state() const { return keyboard_state_.get(); }
  // The atom of a name through the cache; 0 when the server gave none.
  Atom GetAtom(const char* name);

  // Events of `mask` selected on `window` for as long as the selector lives.
  ScopedEventSelector ScopedSelectEvent(Window window, uint32_t mask);
  EventMaskRegistry* event_mask_registry() { return event_mask_registry_.get(); }
  // Adding an observer twice is a fatal check.
  void AddEventObserver(X11EventObserver* observer);
  void RemoveEventObserver(X11EventObserver* observer);

  // Handles a new value of a root-window property: the window manager's
  // check window (a new WmSync and check-window cache) and the X resources.
  void OnRootPropertyChanged(Atom atom,
                             const X11Response<GetPropertyReply>& value);
  // The X resources (RESOURCE_MANAGER of the root window), key -> value.
  const std::map<std::string, std::string>& resources() const {
    return resources_;
  }
  // Whether the window manager has caught up since its check window changed.
  bool synced_with_wm() const { return synced_with_wm_; }
  WmSync* wm_sync() const { return wm_sync_.get(); }
  PropertyCache* wm_check_properties() const { return wm_check_props_.get(); }

  // Core-protocol requests.
  X11ReplyFuture<void> CreateWindow(const CreateWindowRequest& request);
  X11ReplyFuture<void> ChangeWindowAttributes(
      const ChangeWindowAttributesRequest& request);
  X11ReplyFuture<void> DestroyWindow(const DestroyWindowRequest& request);
  X11ReplyFuture<void> DestroyWindow(Window window);
  X11ReplyFuture<void> ConfigureWindow(const ConfigureWindowRequest& request);
  X11ReplyFuture<InternAtomReply> InternAtom(const InternAtomRequest& request);
  X11ReplyFuture<GetPropertyReply> GetProperty(const GetPropertyRequest& request);
  X11ReplyFuture<GetInputFocusReply> GetInputFocus(
      const GetInputFocusRequest& request);
  X11ReplyFuture<GetInputFocusReply> GetInputFocus();
  X11ReplyFuture<QueryExtensionReply> QueryExtension(
      const QueryExtensionRequest& request);
  X11ReplyFuture<QueryExtensionReply> QueryExtension(const std::string& name);
  X11ReplyFuture<GetKeyboardMappingReply> GetKeyboardMapping(
      const GetKeyboardMappingRequest& request);
  X11ReplyFuture<GetModifierMappingReply> GetModifierMapping(
      const GetModifierMappingRequest& request);
  X11ReplyFuture<GetModifierMappingReply> GetModifierMapping();

  // The error-parser table entry of an error code (empty: UnknownError).
  X11ErrorParser error_parser(uint8_t code) const { return error_parsers_[code]; }

 private:
  struct PendingRequest {
    X11RawResponseHandler handler;
    bool have_response = false;
    SharedBytesRef reply;
    std::unique_ptr<X11Error> error;
  };

  void ReadSetup();
  void UseZeroedSetup();
  void NegotiateVersions();
  void InitErrorParsers();
  void BuildFormatsAndVisuals();
  // Runs the I/O-error handler the first time the connection is broken.
  void CheckIoError();
  PendingRequest& EntryOf(uint32_t sequence);
  // Sends the pieces of `prefix` (may be null), then those of `buffer`, as
  // one raw request, and queues the entry for its answer.
  [[nodiscard]] std::optional<X11FutureState> SendPieces(X11WriteBuffer* prefix,
                                                         X11WriteBuffer* buffer,
                                                         const char* name,
                                                         bool generates_reply,
                                                         bool reply_has_fds);

  // First member: outlives everything that uses the extension objects.
  X11ExtensionManager extensions_;
  std::string display_name_;
  int default_screen_number_ = 0;
  xcb_connection_t* connection_ = nullptr;
  uint32_t extended_max_request_length_ = 0;
  uint32_t randr_version_[2] = {0, 0};
  uint32_t render_version_[2] = {0, 0};
  uint16_t screensaver_version_[2] = {0, 0};
  uint16_t shm_version_[2] = {0, 0};
  uint16_t xinput_version_[2] = {0, 0};
  uint8_t sync_version_[2] = {0, 0};

  Setup setup_;
  const Screen* default_screen_ = nullptr;
  const Depth* default_root_depth_ = nullptr;
  const VisualType* default_root_visual_ = nullptr;
  std::array<const Format*, 255> formats_by_depth_{};
  struct VisualEntry {
    VisualId id;
    const Format* format;
    const VisualType* visual;
  };
  std::vector<VisualEntry> visuals_;

  std::unique_ptr<X11KeyboardState> keyboard_state_;

  std::deque<PendingRequest> requests_;
  uint32_t first_request_sequence_ = 1;
  uint32_t last_sequence_with_reply_ = 0;
  bool have_sequence_with_reply_ = false;

  std::array<X11ErrorParser, 256> error_parsers_{};
  base::SingleUseClosure io_error_handler_;

  std::vector<X11EventObserver*> observers_;

  std::unique_ptr<X11AtomCache> atom_cache_;
  std::unique_ptr<WmSync> wm_sync_;
  bool synced_with_wm_ = false;
  std::unique_ptr<PropertyCache> root_props_;
  std::unique_ptr<PropertyCache> wm_check_props_;
  std::map<std::string, std::string> resources_;
  std::unique_ptr<EventMaskRegistry> event_mask_registry_;
};

}  // namespace x11

#endif  // UI_GFX_X_X11_CONNECTION_H_
