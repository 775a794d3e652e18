/*
 * Turns typed core X11 requests into wire bytes, and turns the bytes that come back into typed
 * replies, events and the set-up block. A request operation tests Ready(), starts a buffer with
 * the four-byte header, appends its fields, and passes the buffer to Send, which pads it and hands
 * it to the connection. The reply type given to Send is the type whose static Read decodes the
 * answer. Writers and readers carry no field tags, so the order and width of the Write, Pad, Read
 * and Skip calls are the wire format itself.
 */
#include "ui/gfx/x/xproto.h"

#include <memory>

#include "base/check_op.h"
#include "ui/gfx/x/x11_connection.h"
#include "ui/gfx/x/x11_reply_future.h"
#include "ui/gfx/x/x11_write_buffer.h"

namespace x11 {
namespace {

// Major opcodes fixed by the core protocol. The enum is unscoped, so a value converts without a
// cast to the uint8_t that BeginCoreRequest writes as the first byte.
enum CoreOpcode : uint8_t {
  kCreateWindow = 1,
  kChangeWindowAttributes = 2,
  kDestroyWindow = 4,
  kConfigureWindow = 12,
  kInternAtom = 16,
  kGetProperty = 20,
  kGetInputFocus = 43,
  kQueryExtension = 98,
  kGetKeyboardMapping = 101,
  kGetModifierMapping = 119,
};

// The header of a core request: opcode, the one-byte field after it, and a
// zero length that the connection fills in.
X11WriteBuffer BeginCoreRequest(uint8_t opcode, uint8_t byte1 = 0) {
  X11WriteBuffer buffer;
  buffer.Write(opcode);
  buffer.Write(byte1);
  // The explicit type sets the field's width: two bytes, which complete the four-byte header.
  buffer.Write(uint16_t{0});
  return buffer;
}

// A length field followed by the list it counts: the count must fit.
template <typename Length>
void WriteLength(X11WriteBuffer& buffer, size_t count) {
  // The cast may drop high bits, so the next line widens the result and compares. With uint16_t,
  // 65535 passes, while 65536 becomes 0 and ends the process instead of sending a wrong count.
  const Length length = static_cast<Length>(count);
  CHECK_EQ(size_t{length}, count) << "list too long for its length field";
  buffer.Write(length);
}

// Sets bit n when the n-th argument holds a value. For ConfigureWindow with only width and height
// set, arguments 2 and 3 give 0b1100, or 12.
template <typename... Values>
uint32_t MaskOf(const Values&... values) {
  uint32_t mask = 0;
  // Advances for empty optionals too, so a bit depends on the argument's position and not on how
  // many values precede it.
  int bit = 0;
  ((mask |= values.has_value() ? 1u << bit : 0u, ++bit), ...);
  return mask;
}

// Writes the values that are present, each widened to four bytes, in argument order. The test is
// on the optional, so a present 0 is still sent. A negative int32_t keeps its two's-complement
// bits: -1 goes out as 0xFFFFFFFF. The arguments must be in the order given to MaskOf, or values
// land under the wrong bits.
template <typename... Values>
void WriteValues(X11WriteBuffer& buffer, const Values&... values) {
  ((values ? buffer.Write(static_cast<uint32_t>(*values)) : void()), ...);
}

// Writes a 32-bit mask and then the values it announces. With nothing set, that is a zero mask and
// no values.
void WriteValueList(X11WriteBuffer& buffer, const WindowAttributes& v) {
  // Passing the members through one lambda gives the mask and the values the same order from a
  // single list.
  auto list = [&](auto&&... values) {
    buffer.Write(MaskOf(values...));
    WriteValues(buffer, values...);
  };
  // A member's position here is its protocol bit: event_mask is twelfth, so it gets bit 11, 0x800.
  // Reordering this list changes the meaning of the request.
  list(v.background_pixmap, v.background_pixel, v.border_pixmap,
       v.border_pixel, v.bit_gravity, v.win_gravity, v.backing_store,
       v.backing_planes, v.backing_pixel, v.override_redirect, v.save_under,
       v.event_mask, v.do_not_propogate_mask, v.colormap, v.cursor);
}

// Last step of each request operation. A void Reply tells SendRequest that no reply will come;
// other types announce one. The name goes along as a label for the request.
template <typename Reply>
X11ReplyFuture<Reply> Send(X11Connection* connection, X11WriteBuffer& buffer,
                           const char* name) {
  // X11 counts request length in four-byte units, so the end is padded. An InternAtom for
  // "WM_NAME" has 8 + 7 = 15 bytes and grows to 16.
  buffer.AlignTo4();
  return X11ReplyFuture<Reply>(connection->SendRequest(
      &buffer, name, !std::is_void_v<Reply>, /*reply_has_fds=*/false));
}

}  // namespace

// The caller chooses the new window's id in request.wid, since this request has no reply that
// could return one.
X11ReplyFuture<void> X11Connection::CreateWindow(
    const CreateWindowRequest& request) {
  // On a connection that is not ready, nothing is encoded or sent, and the caller gets a
  // default-constructed future. The other request operations start the same way.
  if (!Ready()) return {};
  X11WriteBuffer buffer = BeginCoreRequest(kCreateWindow, request.depth);
  buffer.Write(request.wid);
  buffer.Write(request.parent);
  buffer.Write(request.x);
  buffer.Write(request.y);
  buffer.Write(request.width);
  buffer.Write(request.height);
  buffer.Write(request.border_width);
  buffer.Write(request.c_class);
  buffer.Write(request.visual);
  WriteValueList(buffer, request.values);
  return Send<void>(this, buffer, "CreateWindow");
}

// Attributes left empty are absent from the mask, so the server keeps their current values.
X11ReplyFuture<void> X11Connection::ChangeWindowAttributes(
    const ChangeWindowAttributesRequest& request) {
  if (!Ready()) return {};
  X11WriteBuffer buffer = BeginCoreRequest(kChangeWindowAttributes);
  buffer.Write(request.window);
  WriteValueList(buffer, request.values);
  return Send<void>(this, buffer, "ChangeWindowAttributes");
}

X11ReplyFuture<void> X11Connection::DestroyWindow(
    const DestroyWindowRequest& request) {
  if (!Ready()) return {};
  X11WriteBuffer buffer = BeginCoreRequest(kDestroyWindow);
  buffer.Write(request.window);
  return Send<void>(this, buffer, "DestroyWindow");
}

// Forwards to the record overload, so the readiness test and the encoding exist once.
X11ReplyFuture<void> X11Connection::DestroyWindow(Window window) {
  return DestroyWindow(DestroyWindowRequest{window});
}

X11ReplyFuture<void> X11Connection::ConfigureWindow(
    const ConfigureWindowRequest& request) {
  if (!Ready()) return {};
  X11WriteBuffer buffer = BeginCoreRequest(kConfigureWindow);
  buffer.Write(request.window);
  const uint32_t mask =
      MaskOf(request.x, request.y, request.width, request.height,
             request.border_width, request.sibling, request.stack_mode);
  // The mask field is 16 bits here, not 32 as for window attributes. Seven arguments use bits 0 to
  // 6, so the cast loses nothing.
  buffer.Write(static_cast<uint16_t>(mask));
  // Fills the mask out to four bytes so that the value list starts aligned.
  buffer.Pad(2);
  // Must repeat the argument order of the MaskOf call above.
  WriteValues(buffer, request.x, request.y, request.width, request.height,
              request.border_width, request.sibling, request.stack_mode);
  return Send<void>(this, buffer, "ConfigureWindow");
}

X11ReplyFuture<InternAtomReply> X11Connection::InternAtom(
    const InternAtomRequest& request) {
  if (!Ready()) return {};
  // The flag travels as 0 or 1 in the header's second byte.
  X11WriteBuffer buffer = BeginCoreRequest(kInternAtom, request.only_if_exists);
  // Counts the name's own bytes; the padding that Send adds is not included.
  WriteLength<uint16_t>(buffer, request.name.size());
  buffer.Pad(2);
  buffer.WriteBytes(request.name);
  return Send<InternAtomReply>(this, buffer, "InternAtom");
}

X11ReplyFuture<GetPropertyReply> X11Connection::GetProperty(
    const GetPropertyRequest& request) {
  if (!Ready()) return {};
  // The delete flag takes the header's spare byte, so the body holds only five four-byte fields.
  X11WriteBuffer buffer = BeginCoreRequest(kGetProperty, request.c_delete);
  buffer.Write(request.window);
  buffer.Write(request.property);
  buffer.Write(request.type);
  buffer.Write(request.long_offset);
  buffer.Write(request.long_length);
  return Send<GetPropertyReply>(this, buffer, "GetProperty");
}

X11ReplyFuture<GetInputFocusReply> X11Connection::GetInputFocus(
    const GetInputFocusRequest&) {
  if (!Ready()) return {};
  // The header is the whole request, as there are no fields to add.
  X11WriteBuffer buffer = BeginCoreRequest(kGetInputFocus);
  return Send<GetInputFocusReply>(this, buffer, "GetInputFocus");
}

X11ReplyFuture<GetInputFocusReply> X11Connection::GetInputFocus() {
  return GetInputFocus(GetInputFocusRequest{});
}

X11ReplyFuture<QueryExtensionReply> X11Connection::QueryExtension(
    const QueryExtensionRequest& request) {
  if (!Ready()) return {};
  // The body is laid out like InternAtom's, but the header's second byte stays 0.
  X11WriteBuffer buffer = BeginCoreRequest(kQueryExtension);
  WriteLength<uint16_t>(buffer, request.name.size());
  buffer.Pad(2);
  buffer.WriteBytes(request.name);
  return Send<QueryExtensionReply>(this, buffer, "QueryExtension");
}

X11ReplyFuture<QueryExtensionReply> X11Connection::QueryExtension(
    const std::string& name) {
  return QueryExtension(QueryExtensionRequest{name});
}

X11ReplyFuture<GetKeyboardMappingReply> X11Connection::GetKeyboardMapping(
    const GetKeyboardMappingRequest& request) {
  if (!Ready()) return {};
  X11WriteBuffer buffer = BeginCoreRequest(kGetKeyboardMapping);
  buffer.Write(request.first_keycode);
  buffer.Write(request.count);
  // Two one-byte fields need two more bytes to reach a four-byte boundary.
  buffer.Pad(2);
  return Send<GetKeyboardMappingReply>(this, buffer, "GetKeyboardMapping");
}

X11ReplyFuture<GetModifierMappingReply> X11Connection::GetModifierMapping(
    const GetModifierMappingRequest&) {
  if (!Ready()) return {};
  X11WriteBuffer buffer = BeginCoreRequest(kGetModifierMapping);
  return Send<GetModifierMappingReply>(this, buffer, "GetModifierMapping");
}

X11ReplyFuture<GetModifierMappingReply> X11Connection::GetModifierMapping() {
  return GetModifierMapping(GetModifierMappingRequest{});
}

// Reply readers.

std::unique_ptr<InternAtomReply> InternAtomReply::Read(X11ReadBuffer& buffer) {
  auto reply = std::make_unique<InternAtomReply>();
  // The second argument receives the reply's byte 1. This reply keeps nothing there, hence
  // nullptr.
  const ReplyHeader header = ReadReplyHeader(buffer, nullptr);
  reply->sequence = header.sequence;
  buffer.Read(&reply->atom);
  // The fixed part of a reply is 32 bytes: 8 of header, 4 of atom and these 20.
  buffer.Skip(20);
  // The outcome is decided once, after the fields are read: a reply that does not add up to its
  // length field gives null, not a half-filled record.
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

std::unique_ptr<GetPropertyReply> GetPropertyReply::Read(X11ReadBuffer& buffer) {
  auto reply = std::make_unique<GetPropertyReply>();
  const ReplyHeader header = ReadReplyHeader(buffer, &reply->format);
  reply->sequence = header.sequence;
  buffer.Read(&reply->type);
  buffer.Read(&reply->bytes_after);
  buffer.Read(&reply->value_len);
  buffer.Skip(12);
  // Must precede the division below: the formats let through are 0 or whole bytes. Format 0 is
  // valid and means that the property does not exist.
  if (reply->format != 0 && reply->format != 8 && reply->format != 16 &&
      reply->format != 32)
    return nullptr;
  // Items times bytes per item: five 8-bit items take 5 bytes, three 32-bit items take 12, and
  // format 0 takes none.
  reply->value = buffer.ReadAndAdvance(size_t{reply->value_len} *
                                       (reply->format / 8));
  // Padding after the value is accepted: 5 value bytes in a reply of length 2 leave 3 over. A
  // value_len of 1000 with only 8 bytes behind it ends in null.
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

std::unique_ptr<GetInputFocusReply> GetInputFocusReply::Read(
    X11ReadBuffer& buffer) {
  auto reply = std::make_unique<GetInputFocusReply>();
  const ReplyHeader header = ReadReplyHeader(buffer, &reply->revert_to);
  reply->sequence = header.sequence;
  buffer.Read(&reply->focus);
  buffer.Skip(20);
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

std::unique_ptr<QueryExtensionReply> QueryExtensionReply::Read(
    X11ReadBuffer& buffer) {
  auto reply = std::make_unique<QueryExtensionReply>();
  const ReplyHeader header = ReadReplyHeader(buffer, nullptr);
  reply->sequence = header.sequence;
  // An unknown extension still produces a non-null reply with present 0, so callers must look at
  // this field as well as the pointer.
  buffer.Read(&reply->present);
  buffer.Read(&reply->major_opcode);
  buffer.Read(&reply->first_event);
  buffer.Read(&reply->first_error);
  buffer.Skip(20);
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

std::unique_ptr<GetKeyboardMappingReply> GetKeyboardMappingReply::Read(
    X11ReadBuffer& buffer) {
  auto reply = std::make_unique<GetKeyboardMappingReply>();
  const ReplyHeader header =
      ReadReplyHeader(buffer, &reply->keysyms_per_keycode);
  reply->sequence = header.sequence;
  buffer.Skip(24);
  // Tested before the resize, so that a false length cannot force a huge allocation: 0x10000000
  // units would ask for 1 GiB.
  if (size_t{header.length} * 4 > buffer.size()) return nullptr;
  // A keysym fills one four-byte unit, so the header's length is also the number of keysyms.
  // Length 4 with two keysyms per key code covers two key codes.
  reply->keysyms.resize(header.length);
  for (KeySym& keysym : reply->keysyms) buffer.Read(&keysym);
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

std::unique_ptr<GetModifierMappingReply> GetModifierMappingReply::Read(
    X11ReadBuffer& buffer) {
  auto reply = std::make_unique<GetModifierMappingReply>();
  const ReplyHeader header =
      ReadReplyHeader(buffer, &reply->keycodes_per_modifier);
  reply->sequence = header.sequence;
  buffer.Skip(24);
  // The count comes from one byte, so this allocates at most 8 * 255 = 2040 bytes and needs no
  // size test first. A count of 200 in a reply without extra data is refused by FinishReply.
  reply->keycodes.resize(8 * size_t{reply->keycodes_per_modifier});
  for (KeyCode& keycode : reply->keycodes) buffer.Read(&keycode);
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

// Event readers: every core event is 32 bytes.

void KeyEvent::Read(X11ReadBuffer& buffer, KeyEvent* event) {
  // Stored as it stands in the buffer. X11 sets the top bit, 0x80, on events that a client sent
  // with SendEvent.
  buffer.Read(&event->opcode);
  buffer.Read(&event->detail);
  buffer.Read(&event->sequence);
  buffer.Read(&event->time);
  buffer.Read(&event->root);
  buffer.Read(&event->event);
  buffer.Read(&event->child);
  buffer.Read(&event->root_x);
  buffer.Read(&event->root_y);
  buffer.Read(&event->event_x);
  buffer.Read(&event->event_y);
  buffer.Read(&event->state);
  buffer.Read(&event->same_screen);
  buffer.Skip(1);
  // The reads above add up to exactly 32 bytes, so one more or wider field would trip this check
  // and end the process.
  CHECK_LE(buffer.offset(), 32u);
}

void ReparentNotifyEvent::Read(X11ReadBuffer& buffer,
                               ReparentNotifyEvent* event) {
  buffer.Read(&event->opcode);
  buffer.Skip(1);
  buffer.Read(&event->sequence);
  buffer.Read(&event->event);
  buffer.Read(&event->window);
  buffer.Read(&event->parent);
  buffer.Read(&event->x);
  buffer.Read(&event->y);
  buffer.Read(&event->override_redirect);
  // Ends at byte 24; the remaining eight bytes carry nothing and stay unread.
  buffer.Skip(3);
  CHECK_LE(buffer.offset(), 32u);
}

void ConfigureNotifyEvent::Read(X11ReadBuffer& buffer,
                                ConfigureNotifyEvent* event) {
  buffer.Read(&event->opcode);
  buffer.Skip(1);
  buffer.Read(&event->sequence);
  buffer.Read(&event->event);
  buffer.Read(&event->window);
  buffer.Read(&event->above_sibling);
  buffer.Read(&event->x);
  buffer.Read(&event->y);
  buffer.Read(&event->width);
  buffer.Read(&event->height);
  buffer.Read(&event->border_width);
  buffer.Read(&event->override_redirect);
  // Ends at byte 28 of 32.
  buffer.Skip(1);
  CHECK_LE(buffer.offset(), 32u);
}

void PropertyNotifyEvent::Read(X11ReadBuffer& buffer,
                               PropertyNotifyEvent* event) {
  buffer.Read(&event->opcode);
  buffer.Skip(1);
  buffer.Read(&event->sequence);
  buffer.Read(&event->window);
  buffer.Read(&event->atom);
  buffer.Read(&event->time);
  buffer.Read(&event->state);
  // The state is at byte 16, and this skip ends at byte 20.
  buffer.Skip(3);
  CHECK_LE(buffer.offset(), 32u);
}

// Decodes a 40-byte fixed part, then the vendor string, the formats, and the screens with their
// nested depths and visuals. Fields are stored as they are read, so after false the record may be
// partly filled and must not be used.
bool Setup::Read(X11ReadBuffer& buffer, Setup* setup) {
  buffer.Read(&setup->status);
  buffer.Skip(1);
  buffer.Read(&setup->protocol_major_version);
  buffer.Read(&setup->protocol_minor_version);
  buffer.Skip(2);  // additional data length, in 4-byte units
  buffer.Read(&setup->release_number);
  buffer.Read(&setup->resource_id_base);
  buffer.Read(&setup->resource_id_mask);
  buffer.Read(&setup->motion_buffer_size);
  const auto vendor_length = buffer.Read<uint16_t>();
  buffer.Read(&setup->maximum_request_length);
  // The screen count comes before the format count, although the formats come before the screens
  // in the data.
  const auto screen_count = buffer.Read<uint8_t>();
  const auto format_count = buffer.Read<uint8_t>();
  buffer.Read(&setup->image_byte_order);
  buffer.Read(&setup->bitmap_format_bit_order);
  buffer.Read(&setup->bitmap_format_scanline_unit);
  buffer.Read(&setup->bitmap_format_scanline_pad);
  buffer.Read(&setup->min_keycode);
  buffer.Read(&setup->max_keycode);
  buffer.Skip(4);
  setup->vendor = buffer.ReadString(vendor_length);
  // The vendor string is padded to a four-byte boundary: 22 bytes are followed by 2 pad bytes.
  // Without this step, the lists below would be read from the wrong offset.
  buffer.AlignTo4();
  // One-byte counts limit this list, the screens and the depths to 255 entries each, so they are
  // resized without a size test.
  setup->pixmap_formats.resize(format_count);
  for (Format& format : setup->pixmap_formats) {
    buffer.Read(&format.depth);
    buffer.Read(&format.bits_per_pixel);
    buffer.Read(&format.scanline_pad);
    // Completes the 8 bytes of a format entry.
    buffer.Skip(5);
  }
  setup->roots.resize(screen_count);
  for (Screen& screen : setup->roots) {
    buffer.Read(&screen.root);
    buffer.Read(&screen.default_colormap);
    buffer.Read(&screen.white_pixel);
    buffer.Read(&screen.black_pixel);
    buffer.Read(&screen.current_input_masks);
    buffer.Read(&screen.width_in_pixels);
    buffer.Read(&screen.height_in_pixels);
    buffer.Read(&screen.width_in_millimeters);
    buffer.Read(&screen.height_in_millimeters);
    buffer.Read(&screen.min_installed_maps);
    buffer.Read(&screen.max_installed_maps);
    buffer.Read(&screen.root_visual);
    buffer.Read(&screen.backing_stores);
    buffer.Read(&screen.save_unders);
    buffer.Read(&screen.root_depth);
    // The last byte of the screen's 40-byte fixed part is the number of depths that follow it.
    screen.allowed_depths.resize(buffer.Read<uint8_t>());
    for (Depth& depth : screen.allowed_depths) {
      buffer.Read(&depth.depth);
      buffer.Skip(1);
      const auto visual_count = buffer.Read<uint16_t>();
      buffer.Skip(4);
      // A visual takes 24 bytes, including the 4 skipped below. The count has 16 bits and sits in
      // nested loops, so it is tested before memory is set aside; ok() comes first because a count
      // from a failed read means nothing.
      if (!buffer.ok() || visual_count * 24u > buffer.size()) return false;
      depth.visuals.resize(visual_count);
      for (VisualType& visual : depth.visuals) {
        buffer.Read(&visual.visual_id);
        buffer.Read(&visual.c_class);
        buffer.Read(&visual.bits_per_rgb_value);
        buffer.Read(&visual.colormap_entries);
        buffer.Read(&visual.red_mask);
        buffer.Read(&visual.green_mask);
        buffer.Read(&visual.blue_mask);
        buffer.Skip(4);
      }
    }
  }
  // Reads outside the visual test are not checked one by one; running short in them shows up here.
  return buffer.ok();
}

}  // namespace x11
