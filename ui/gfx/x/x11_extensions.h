#ifndef UI_GFX_X_X11_EXTENSIONS_H_
#define UI_GFX_X_X11_EXTENSIONS_H_

// The thirteen X extensions the client knows, one object each, with the
// server's QueryExtension answer (presence, major opcode, first event and
// error code) and the extension's requests and error classes. A request of
// an absent extension, or on a broken connection, sends nothing and returns
// an empty future.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui/gfx/x/x11_error.h"
#include "ui/gfx/x/x11_reply_future.h"
#include "ui/gfx/x/x11_write_buffer.h"
#include "ui/gfx/x/xproto.h"

namespace x11 {

class X11Connection;

class X11Extension {
 public:
  X11Extension(X11Connection* connection, const QueryExtensionReply& info)
      : connection_(connection), info_(info) {}
  virtual ~X11Extension() = default;
  X11Extension(const X11Extension&) = delete;
  X11Extension& operator=(const X11Extension&) = delete;

  bool present() const { return info_.present != 0; }
  uint8_t major_opcode() const { return info_.major_opcode; }
  uint8_t first_event() const { return info_.first_event; }
  uint8_t first_error() const { return info_.first_error; }
  const QueryExtensionReply& info() const { return info_; }

 protected:
  // Starts a request of this extension: false (nothing to send) when the
  // connection is broken or the extension absent; otherwise writes the
  // header with the minor opcode and a zero length.
  [[nodiscard]] bool BeginRequest(X11WriteBuffer& buffer,
                                  uint8_t minor_opcode) const;
  [[nodiscard]] std::optional<X11FutureState> Send(X11WriteBuffer& buffer,
                                                   const char* name,
                                                   bool generates_reply) const;

  X11Connection* connection_;

 private:
  QueryExtensionReply info_;
};

// Two numbers of a version reply, at the widths each extension uses.
template <typename T>
struct VersionReply {
  uint16_t sequence = 0;
  T major_version = 0;
  T minor_version = 0;
};

class BigRequests final : public X11Extension {
 public:
  static constexpr char kName[] = "BIG-REQUESTS";
  using X11Extension::X11Extension;
  struct EnableRequest {};
  struct EnableReply {
    uint16_t sequence = 0;
    uint32_t maximum_request_length = 0;
    static std::unique_ptr<EnableReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<EnableReply> Enable(const EnableRequest& request = {});
};

class Dri3 final : public X11Extension {
 public:
  static constexpr char kName[] = "DRI3";
  using X11Extension::X11Extension;
  struct QueryVersionRequest {
    uint32_t major_version = 0;
    uint32_t minor_version = 0;
  };
  struct QueryVersionReply : VersionReply<uint32_t> {
    static std::unique_ptr<QueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<QueryVersionReply> QueryVersion(const QueryVersionRequest& request);
};

class Glx final : public X11Extension {
 public:
  static constexpr char kName[] = "GLX";
  using X11Extension::X11Extension;
  struct QueryVersionRequest {
    uint32_t major_version = 0;
    uint32_t minor_version = 0;
  };
  struct QueryVersionReply : VersionReply<uint32_t> {
    static std::unique_ptr<QueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<QueryVersionReply> QueryVersion(const QueryVersionRequest& request);

  X11_STANDARD_ERROR_CLASS(BadContextError, "Glx::BadContextError");
  X11_STANDARD_ERROR_CLASS(BadContextStateError, "Glx::BadContextStateError");
  X11_STANDARD_ERROR_CLASS(BadDrawableError, "Glx::BadDrawableError");
  X11_STANDARD_ERROR_CLASS(BadPixmapError, "Glx::BadPixmapError");
  X11_STANDARD_ERROR_CLASS(BadContextTagError, "Glx::BadContextTagError");
  X11_STANDARD_ERROR_CLASS(BadCurrentWindowError, "Glx::BadCurrentWindowError");
  X11_STANDARD_ERROR_CLASS(BadRenderRequestError, "Glx::BadRenderRequestError");
  X11_STANDARD_ERROR_CLASS(BadLargeRequestError, "Glx::BadLargeRequestError");
  X11_STANDARD_ERROR_CLASS(UnsupportedPrivateRequestError,
                           "Glx::UnsupportedPrivateRequestError");
  X11_STANDARD_ERROR_CLASS(BadFBConfigError, "Glx::BadFBConfigError");
  X11_STANDARD_ERROR_CLASS(BadPbufferError, "Glx::BadPbufferError");
  X11_STANDARD_ERROR_CLASS(BadCurrentDrawableError,
                           "Glx::BadCurrentDrawableError");
  X11_STANDARD_ERROR_CLASS(BadWindowError, "Glx::BadWindowError");
  X11_STANDARD_ERROR_CLASS(GLXBadProfileARBError, "Glx::GLXBadProfileARBError");
};

class RandR final : public X11Extension {
 public:
  static constexpr char kName[] = "RANDR";
  using X11Extension::X11Extension;
  struct QueryVersionRequest {
    uint32_t major_version = 0;
    uint32_t minor_version = 0;
  };
  struct QueryVersionReply : VersionReply<uint32_t> {
    static std::unique_ptr<QueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<QueryVersionReply> QueryVersion(const QueryVersionRequest& request);

  X11_STANDARD_ERROR_CLASS(BadOutputError, "RandR::BadOutputError");
  X11_STANDARD_ERROR_CLASS(BadCrtcError, "RandR::BadCrtcError");
  X11_STANDARD_ERROR_CLASS(BadModeError, "RandR::BadModeError");
  X11_STANDARD_ERROR_CLASS(BadProviderError, "RandR::BadProviderError");
};

class Render final : public X11Extension {
 public:
  static constexpr char kName[] = "RENDER";
  using X11Extension::X11Extension;
  struct QueryVersionRequest {
    uint32_t client_major_version = 0;
    uint32_t client_minor_version = 0;
  };
  struct QueryVersionReply : VersionReply<uint32_t> {
    static std::unique_ptr<QueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<QueryVersionReply> QueryVersion(const QueryVersionRequest& request);

  X11_STANDARD_ERROR_CLASS(PictFormatError, "Render::PictFormatError");
  X11_STANDARD_ERROR_CLASS(PictureError, "Render::PictureError");
  X11_STANDARD_ERROR_CLASS(PictOpError, "Render::PictOpError");
  X11_STANDARD_ERROR_CLASS(GlyphSetError, "Render::GlyphSetError");
  X11_STANDARD_ERROR_CLASS(GlyphError, "Render::GlyphError");
};

class ScreenSaver final : public X11Extension {
 public:
  static constexpr char kName[] = "MIT-SCREEN-SAVER";
  using X11Extension::X11Extension;
  struct QueryVersionRequest {
    uint8_t client_major_version = 0;
    uint8_t client_minor_version = 0;
  };
  struct QueryVersionReply : VersionReply<uint16_t> {
    static std::unique_ptr<QueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<QueryVersionReply> QueryVersion(const QueryVersionRequest& request);
};

class Shape final : public X11Extension {
 public:
  static constexpr char kName[] = "SHAPE";
  using X11Extension::X11Extension;
  struct QueryVersionRequest {};
  struct QueryVersionReply : VersionReply<uint16_t> {
    static std::unique_ptr<QueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<QueryVersionReply> QueryVersion(
      const QueryVersionRequest& request = {});
};

class Shm final : public X11Extension {
 public:
  static constexpr char kName[] = "MIT-SHM";
  using X11Extension::X11Extension;
  struct QueryVersionRequest {};
  struct QueryVersionReply : VersionReply<uint16_t> {
    uint8_t shared_pixmaps = 0;
    uint16_t uid = 0;
    uint16_t gid = 0;
    uint8_t pixmap_format = 0;
    static std::unique_ptr<QueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<QueryVersionReply> QueryVersion(
      const QueryVersionRequest& request = {});

  X11_STANDARD_ERROR_CLASS(BadSegError, "Shm::BadSegError");
};

class Sync final : public X11Extension {
 public:
  static constexpr char kName[] = "SYNC";
  using X11Extension::X11Extension;
  struct InitializeRequest {
    uint8_t desired_major_version = 0;
    uint8_t desired_minor_version = 0;
  };
  struct InitializeReply : VersionReply<uint8_t> {
    static std::unique_ptr<InitializeReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<InitializeReply> Initialize(const InitializeRequest& request);

  X11_ERROR_CLASS(CounterError, "Sync::CounterError", bad_counter,
                  minor_opcode, major_opcode);
  X11_ERROR_CLASS(AlarmError, "Sync::AlarmError", bad_alarm, minor_opcode,
                  major_opcode);
};

class XFixes final : public X11Extension {
 public:
  static constexpr char kName[] = "XFIXES";
  using X11Extension::X11Extension;
  struct QueryVersionRequest {
    uint32_t client_major_version = 0;
    uint32_t client_minor_version = 0;
  };
  struct QueryVersionReply : VersionReply<uint32_t> {
    static std::unique_ptr<QueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<QueryVersionReply> QueryVersion(const QueryVersionRequest& request);

  X11_STANDARD_ERROR_CLASS(BadRegionError, "XFixes::BadRegionError");
};

class Input final : public X11Extension {
 public:
  static constexpr char kName[] = "XInputExtension";
  using X11Extension::X11Extension;
  struct XIQueryVersionRequest {
    uint16_t major_version = 0;
    uint16_t minor_version = 0;
  };
  struct XIQueryVersionReply : VersionReply<uint16_t> {
    static std::unique_ptr<XIQueryVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<XIQueryVersionReply> XIQueryVersion(
      const XIQueryVersionRequest& request);

  // An XInput 2 device event (key, button and motion events).
  struct DeviceEvent {
    uint8_t opcode = 0;
    uint16_t sequence = 0;
    uint16_t event_type = 0;
    uint16_t deviceid = 0;
    uint32_t time = 0;
    uint32_t detail = 0;
    Window root = 0;
    Window event = 0;
    Window child = 0;
    uint16_t sourceid = 0;
    uint32_t flags = 0;
    uint32_t mods_base = 0, mods_latched = 0, mods_locked = 0,
             mods_effective = 0;
    uint8_t group_base = 0, group_latched = 0, group_locked = 0,
            group_effective = 0;
    static void Read(X11ReadBuffer& buffer, DeviceEvent* event);
  };

  X11_STANDARD_ERROR_CLASS(DeviceError, "Input::DeviceError");
  X11_STANDARD_ERROR_CLASS(EventError, "Input::EventError");
  X11_STANDARD_ERROR_CLASS(ModeError, "Input::ModeError");
  X11_STANDARD_ERROR_CLASS(DeviceBusyError, "Input::DeviceBusyError");
  X11_STANDARD_ERROR_CLASS(ClassError, "Input::ClassError");
};

class Xkb final : public X11Extension {
 public:
  static constexpr char kName[] = "XKEYBOARD";
  using X11Extension::X11Extension;

  static constexpr uint16_t kUseCoreKeyboard = 0x100;
  static constexpr uint16_t kMapPartKeyTypes = 1 << 0;
  static constexpr uint16_t kMapPartKeySyms = 1 << 1;

  struct UseExtensionRequest {
    uint16_t wanted_major = 0;
    uint16_t wanted_minor = 0;
  };
  struct UseExtensionReply {
    uint8_t supported = 0;
    uint16_t sequence = 0;
    uint16_t server_major = 0;
    uint16_t server_minor = 0;
    static std::unique_ptr<UseExtensionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<UseExtensionReply> UseExtension(const UseExtensionRequest& request);

  struct GetMapRequest {
    uint16_t device_spec = 0;
    uint16_t full = 0;
    uint16_t partial = 0;
    uint8_t first_type = 0;
    uint8_t n_types = 0;
    KeyCode first_key_sym = 0;
    uint8_t n_key_syms = 0;
    KeyCode first_key_action = 0;
    uint8_t n_key_actions = 0;
    KeyCode first_key_behavior = 0;
    uint8_t n_key_behaviors = 0;
    uint16_t virtual_mods = 0;
    KeyCode first_key_explicit = 0;
    uint8_t n_key_explicit = 0;
    KeyCode first_mod_map_key = 0;
    uint8_t n_mod_map_keys = 0;
    KeyCode first_v_mod_map_key = 0;
    uint8_t n_v_mod_map_keys = 0;
  };
  struct KTMapEntry {
    uint8_t active = 0;
    uint8_t mods_mask = 0;
    uint8_t level = 0;
    uint8_t mods_mods = 0;
    uint16_t mods_vmods = 0;
  };
  struct ModDef {
    uint8_t mask = 0;
    uint8_t real_mods = 0;
    uint16_t vmods = 0;
  };
  struct KeyType {
    uint8_t mods_mask = 0;
    uint8_t mods_mods = 0;
    uint16_t mods_vmods = 0;
    uint8_t num_levels = 0;
    uint8_t has_preserve = 0;
    std::vector<KTMapEntry> map;
    std::vector<ModDef> preserve;
  };
  struct KeySymMap {
    uint8_t kt_index[4] = {0, 0, 0, 0};
    uint8_t group_info = 0;
    uint8_t width = 0;
    std::vector<KeySym> syms;
  };
  struct GetMapReply {
    uint8_t device_id = 0;
    uint16_t sequence = 0;
    KeyCode min_key_code = 0;
    KeyCode max_key_code = 0;
    uint16_t present = 0;
    uint8_t first_type = 0;
    uint8_t n_types = 0;
    uint8_t total_types = 0;
    KeyCode first_key_sym = 0;
    uint16_t total_syms = 0;
    uint8_t n_key_syms = 0;
    KeyCode first_key_action = 0;
    uint16_t total_actions = 0;
    uint8_t n_key_actions = 0;
    KeyCode first_key_behavior = 0;
    uint8_t n_key_behaviors = 0;
    uint8_t total_key_behaviors = 0;
    KeyCode first_key_explicit = 0;
    uint8_t n_key_explicit = 0;
    uint8_t total_key_explicit = 0;
    KeyCode first_mod_map_key = 0;
    uint8_t n_mod_map_keys = 0;
    uint8_t total_mod_map_keys = 0;
    KeyCode first_v_mod_map_key = 0;
    uint8_t n_v_mod_map_keys = 0;
    uint8_t total_v_mod_map_keys = 0;
    uint16_t virtual_mods = 0;
    std::optional<std::vector<KeyType>> types_rtrn;
    std::optional<std::vector<KeySymMap>> syms_rtrn;
    // The other map parts are not decoded: the client never asks for them.
    static std::unique_ptr<GetMapReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<GetMapReply> GetMap(const GetMapRequest& request);

  X11_ERROR_CLASS(KeyboardError, "Xkb::KeyboardError", value, minorOpcode,
                  majorOpcode);
};

class Test final : public X11Extension {
 public:
  static constexpr char kName[] = "XTEST";
  using X11Extension::X11Extension;
  struct GetVersionRequest {
    uint8_t major_version = 0;
    uint16_t minor_version = 0;
  };
  struct GetVersionReply {
    uint8_t major_version = 0;
    uint16_t sequence = 0;
    uint16_t minor_version = 0;
    static std::unique_ptr<GetVersionReply> Read(X11ReadBuffer& buffer);
  };
  X11ReplyFuture<GetVersionReply> GetVersion(const GetVersionRequest& request);
  X11ReplyFuture<GetVersionReply> GetVersion(uint8_t major_version,
                                             uint16_t minor_version);
};

// Owns one object per extension. Init queries all thirteen in one round
// trip; afterwards every slot holds an object, present or not.
class X11ExtensionManager {
 public:
  X11ExtensionManager();
  ~X11ExtensionManager();
  X11ExtensionManager(const X11ExtensionManager&) = delete;
  X11ExtensionManager& operator=(const X11ExtensionManager&) = delete;

  void Init(X11Connection* connection);

  BigRequests& bigreq() const { return *bigreq_; }
  Dri3& dri3() const { return *dri3_; }
  Glx& glx() const { return *glx_; }
  RandR& randr() const { return *randr_; }
  Render& render() const { return *render_; }
  ScreenSaver& screensaver() const { return *screensaver_; }
  Shape& shape() const { return *shape_; }
  Shm& shm() const { return *shm_; }
  Sync& sync() const { return *sync_; }
  XFixes& xfixes() const { return *xfixes_; }
  Input& xinput() const { return *xinput_; }
  Xkb& xkb() const { return *xkb_; }
  Test& xtest() const { return *xtest_; }

 private:
  // Declared in the order of discovery; destroyed in reverse.
  std::unique_ptr<BigRequests> bigreq_;
  std::unique_ptr<Dri3> dri3_;
  std::unique_ptr<Glx> glx_;
  std::unique_ptr<RandR> randr_;
  std::unique_ptr<Render> render_;
  std::unique_ptr<ScreenSaver> screensaver_;
  std::unique_ptr<Shape> shape_;
  std::unique_ptr<Shm> shm_;
  std::unique_ptr<Sync> sync_;
  std::unique_ptr<XFixes> xfixes_;
  std::unique_ptr<Input> xinput_;
  std::unique_ptr<Xkb> xkb_;
  std::unique_ptr<Test> xtest_;
};

}  // namespace x11

#endif  // UI_GFX_X_X11_EXTENSIONS_H_
