/*
 * Gives the core protocol's messages plain value types, whose members default to zero or empty so
 * that a caller sets just what it needs. A request record goes to the X11Connection operation of
 * the same name. Replies are made by their static Read, which returns null when the bytes do not
 * add up, while event readers fill a record the caller owns. Some requests are brace-initialized
 * by position, so member order matters to callers too.
 */
#ifndef UI_GFX_X_XPROTO_H_
#define UI_GFX_X_XPROTO_H_

// Records of the core-protocol requests, replies and events that the client
// uses, in the standard's field order (opcode, length, padding and derived
// fields left out). The request functions are operations of X11Connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/gfx/x/shared_bytes.h"
#include "ui/gfx/x/x11_read_buffer.h"

namespace x11 {

using Window = uint32_t;
using Atom = uint32_t;
using VisualId = uint32_t;
using KeySym = uint32_t;
using KeyCode = uint8_t;

// Also what InternAtom yields when only_if_exists is set and the name has no atom.
inline constexpr Atom kAtomNone = 0;
// The last atom the core protocol predefines.
inline constexpr Atom kLastPredefinedAtom = 68;
// Predefined, so it can be used without an InternAtom round trip.
inline constexpr Atom kResourceManagerAtom = 23;

// Core modifier bits of an event state.
inline constexpr uint32_t kShiftMask = 1 << 0;
inline constexpr uint32_t kLockMask = 1 << 1;
inline constexpr uint32_t kControlMask = 1 << 2;
inline constexpr uint32_t kMod1Mask = 1 << 3;
inline constexpr uint32_t kMod2Mask = 1 << 4;
// Bit n matches row n of GetModifierMappingReply: Mod5 is row 7 and so 0x80.
inline constexpr uint32_t kMod5Mask = 1 << 7;

// Event-mask bits.
inline constexpr uint32_t kStructureNotifyMask = 1 << 17;
// Masks are combined with |: with kStructureNotifyMask this gives 0x420000. Setting event_mask
// replaces this client's earlier selection on the window, so bits to be kept must be included.
inline constexpr uint32_t kPropertyChangeMask = 1 << 22;

// The optional values of CreateWindow and ChangeWindowAttributes, bit n of
// the value mask for the n-th member.
struct WindowAttributes {
  // Empty means "not sent", which differs from 0, a value the server acts on. WriteValueList names
  // the members one by one, so a new member must be added there as well.
  std::optional<uint32_t> background_pixmap;
  std::optional<uint32_t> background_pixel;
  std::optional<uint32_t> border_pixmap;
  std::optional<uint32_t> border_pixel;
  std::optional<uint32_t> bit_gravity;
  std::optional<uint32_t> win_gravity;
  std::optional<uint32_t> backing_store;
  std::optional<uint32_t> backing_planes;
  std::optional<uint32_t> backing_pixel;
  // A flag, but it takes four bytes on the wire like the other values.
  std::optional<uint32_t> override_redirect;
  std::optional<uint32_t> save_under;
  std::optional<uint32_t> event_mask;
  std::optional<uint32_t> do_not_propogate_mask;
  std::optional<uint32_t> colormap;
  std::optional<uint32_t> cursor;
};

// Zero depth, c_class and visual mean "copy from parent". Zero width or height is refused by the
// server with a Value error, so both must be set.
struct CreateWindowRequest {
  uint8_t depth = 0;
  Window wid = 0;
  Window parent = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t border_width = 0;
  uint16_t c_class = 0;
  VisualId visual = 0;
  WindowAttributes values;
};

struct ChangeWindowAttributesRequest {
  Window window = 0;
  WindowAttributes values;
};

struct DestroyWindowRequest {
  Window window = 0;
};

struct ConfigureWindowRequest {
  Window window = 0;
  // Signed, since a window may lie left of or above its parent's origin; -10 is sent as
  // 0xFFFFFFF6.
  std::optional<int32_t> x;
  std::optional<int32_t> y;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint32_t> border_width;
  // Needs stack_mode as well; the server answers a sibling alone with a Match error.
  std::optional<Window> sibling;
  std::optional<uint32_t> stack_mode;
};

struct InternAtomRequest {
  // When false, the server creates an atom for an unknown name.
  bool only_if_exists = false;
  // At most 65535 bytes; a longer name fails the CHECK in WriteLength.
  std::string name;
};
struct InternAtomReply {
  // Replies carry only the low 16 bits of the request's sequence number.
  uint16_t sequence = 0;
  Atom atom = 0;
  static std::unique_ptr<InternAtomReply> Read(X11ReadBuffer& buffer);
};

struct GetPropertyRequest {
  // The server deletes the property only if the type matches and the reply leaves no bytes_after.
  bool c_delete = false;
  Window window = 0;
  Atom property = 0;
  // 0 accepts a property of any type.
  Atom type = 0;
  // Offset and length count four-byte units whatever the format: offset 2 starts at byte 8.
  uint32_t long_offset = 0;
  uint32_t long_length = 0;
};
struct GetPropertyReply {
  uint8_t format = 0;
  uint16_t sequence = 0;
  Atom type = 0;
  // Non-zero when long_length cut the value short; the rest can be fetched with a larger
  // long_offset.
  uint32_t bytes_after = 0;
  uint32_t value_len = 0;  // in items of `format` bits
  SharedBytesRef value;    // shares the reply's bytes
  static std::unique_ptr<GetPropertyReply> Read(X11ReadBuffer& buffer);
};

struct GetInputFocusRequest {};
struct GetInputFocusReply {
  uint8_t revert_to = 0;
  uint16_t sequence = 0;
  // Can also be 0 for no focus or 1 for PointerRoot, neither of which is a real window.
  Window focus = 0;
  static std::unique_ptr<GetInputFocusReply> Read(X11ReadBuffer& buffer);
};

struct QueryExtensionRequest {
  std::string name;
};
struct QueryExtensionReply {
  uint16_t sequence = 0;
  uint8_t present = 0;
  // First byte of the extension's own requests; meaningful only when present is non-zero.
  uint8_t major_opcode = 0;
  uint8_t first_event = 0;
  uint8_t first_error = 0;
  static std::unique_ptr<QueryExtensionReply> Read(X11ReadBuffer& buffer);
};

struct GetKeyboardMappingRequest {
  // The range must lie within the set-up's min_keycode and max_keycode: for 8 to 255, the full
  // count is 248.
  KeyCode first_keycode = 0;
  uint8_t count = 0;
};
struct GetKeyboardMappingReply {
  uint8_t keysyms_per_keycode = 0;
  uint16_t sequence = 0;
  // One row per key code: column c of key code k is at (k - first_keycode) * keysyms_per_keycode +
  // c.
  std::vector<KeySym> keysyms;
  static std::unique_ptr<GetKeyboardMappingReply> Read(X11ReadBuffer& buffer);
};

struct GetModifierMappingRequest {};
struct GetModifierMappingReply {
  uint8_t keycodes_per_modifier = 0;
  uint16_t sequence = 0;
  // Row r starts at r * keycodes_per_modifier: with two per modifier, Control starts at index 4.
  // Zero entries are unused slots.
  std::vector<KeyCode> keycodes;  // 8 rows: Shift, Lock, Control, Mod1-Mod5
  static std::unique_ptr<GetModifierMappingReply> Read(X11ReadBuffer& buffer);
};

// KeyPress and KeyRelease share one layout.
struct KeyEvent {
  uint8_t opcode = 0;  // 2 KeyPress, 3 KeyRelease
  uint8_t detail = 0;  // the key code
  uint16_t sequence = 0;
  uint32_t time = 0;
  Window root = 0;
  Window event = 0;
  // 0 when the pointer is not in a child of the event window.
  Window child = 0;
  int16_t root_x = 0;
  int16_t root_y = 0;
  int16_t event_x = 0;
  int16_t event_y = 0;
  // The modifiers and buttons as they were just before this event, so pressing Shift does not yet
  // show kShiftMask.
  uint16_t state = 0;
  uint8_t same_screen = 0;
  static void Read(X11ReadBuffer& buffer, KeyEvent* event);
};
inline constexpr uint8_t kKeyPressOpcode = 2;
inline constexpr uint8_t kKeyReleaseOpcode = 3;

struct ReparentNotifyEvent {
  uint8_t opcode = 0;
  uint16_t sequence = 0;
  // The window on which the event was selected; it may be the parent of the window that changed.
  Window event = 0;
  Window window = 0;
  Window parent = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint8_t override_redirect = 0;
  static void Read(X11ReadBuffer& buffer, ReparentNotifyEvent* event);
};
inline constexpr uint8_t kReparentNotifyOpcode = 21;

struct ConfigureNotifyEvent {
  uint8_t opcode = 0;
  uint16_t sequence = 0;
  Window event = 0;
  Window window = 0;
  // 0 when the window is at the bottom of its siblings.
  Window above_sibling = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t border_width = 0;
  uint8_t override_redirect = 0;
  static void Read(X11ReadBuffer& buffer, ConfigureNotifyEvent* event);
};
inline constexpr uint8_t kConfigureNotifyOpcode = 22;

struct PropertyNotifyEvent {
  uint8_t opcode = 0;
  uint16_t sequence = 0;
  Window window = 0;
  Atom atom = 0;
  uint32_t time = 0;
  uint8_t state = 0;  // 0 NewValue, 1 Delete
  static void Read(X11ReadBuffer& buffer, PropertyNotifyEvent* event);
};
inline constexpr uint8_t kPropertyNotifyOpcode = 28;

// The connection set-up success block.
struct VisualType {
  VisualId visual_id = 0;
  uint8_t c_class = 0;
  uint8_t bits_per_rgb_value = 0;
  uint16_t colormap_entries = 0;
  uint32_t red_mask = 0;
  uint32_t green_mask = 0;
  uint32_t blue_mask = 0;
};
struct Depth {
  uint8_t depth = 0;
  // May be empty, as a depth can be supported for pixmaps without having visuals.
  std::vector<VisualType> visuals;
};
struct Screen {
  Window root = 0;
  uint32_t default_colormap = 0;
  uint32_t white_pixel = 0;
  uint32_t black_pixel = 0;
  uint32_t current_input_masks = 0;
  uint16_t width_in_pixels = 0;
  uint16_t height_in_pixels = 0;
  uint16_t width_in_millimeters = 0;
  uint16_t height_in_millimeters = 0;
  uint16_t min_installed_maps = 0;
  uint16_t max_installed_maps = 0;
  // Matches the visual_id of one of the visuals under allowed_depths.
  VisualId root_visual = 0;
  uint8_t backing_stores = 0;
  uint8_t save_unders = 0;
  uint8_t root_depth = 0;
  std::vector<Depth> allowed_depths;
};
struct Format {
  uint8_t depth = 0;
  uint8_t bits_per_pixel = 0;
  uint8_t scanline_pad = 0;
};
struct Setup {
  // Read stores this without testing it, so a true result says nothing about the status.
  uint8_t status = 0;
  uint16_t protocol_major_version = 0;
  uint16_t protocol_minor_version = 0;
  uint32_t release_number = 0;
  uint32_t resource_id_base = 0;
  // The client builds its resource ids from resource_id_base and bits within this mask.
  uint32_t resource_id_mask = 0;
  uint32_t motion_buffer_size = 0;
  // In four-byte units: 65535 allows 262140 bytes.
  uint16_t maximum_request_length = 0;
  uint8_t image_byte_order = 0;
  uint8_t bitmap_format_bit_order = 0;
  uint8_t bitmap_format_scanline_unit = 0;
  uint8_t bitmap_format_scanline_pad = 0;
  KeyCode min_keycode = 0;
  KeyCode max_keycode = 0;
  std::string vendor;
  std::vector<Format> pixmap_formats;
  std::vector<Screen> roots;
  // Reads the block; false when its counts do not fit its length.
  [[nodiscard]] static bool Read(X11ReadBuffer& buffer, Setup* setup);
};

}  // namespace x11

#endif  // UI_GFX_X_XPROTO_H_
