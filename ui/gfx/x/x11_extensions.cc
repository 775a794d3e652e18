/*
 * Encodes extension requests, decodes their replies and finds out at startup which extensions the
 * server has. A request method starts with BeginRequest, appends its body in wire order and ends
 * with Send, whose result is wrapped in a typed future. The matching reply's Read takes the fields
 * in wire order and returns null when FinishReply rejects the buffer. X11ExtensionManager::Init
 * must run first, since the objects it makes carry the query answers that BeginRequest relies on.
 */
#include "ui/gfx/x/x11_extensions.h"

#include <memory>
#include <utility>

#include "ui/gfx/x/x11_connection.h"

namespace x11 {
namespace {

// The reply of a version request whose two numbers are `T` wide, with the
// standard's padding after them up to 32 bytes.
template <typename Reply, typename T>
std::unique_ptr<Reply> ReadVersionReply(X11ReadBuffer& buffer) {
  // T must match the width of the two version fields: the reads take their size from the fields,
  // the skip from T. After the 8-byte reply header 24 bytes remain, so uint32_t skips 16, uint16_t
  // 20 and uint8_t 22.
  auto reply = std::make_unique<Reply>();
  const ReplyHeader header = ReadReplyHeader(buffer, nullptr);
  reply->sequence = header.sequence;
  buffer.Read(&reply->major_version);
  buffer.Read(&reply->minor_version);
  buffer.Skip(24 - 2 * sizeof(T));
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

}  // namespace

// Writes the 4-byte request header, or nothing at all if the connection is not ready or the
// extension is absent. Callers answer false with an empty future, so a call on an absent extension
// sends nothing.
bool X11Extension::BeginRequest(X11WriteBuffer& buffer,
                                uint8_t minor_opcode) const {
  if (!connection_->Ready() || !present()) return false;
  buffer.Write(major_opcode());
  buffer.Write(minor_opcode);
  // Bytes 2 and 3 hold the request length in the X11 protocol; it is not known until the body is
  // complete, so zero keeps the place.
  buffer.Write(uint16_t{0});
  return true;
}

std::optional<X11FutureState> X11Extension::Send(X11WriteBuffer& buffer,
                                                 const char* name,
                                                 bool generates_reply) const {
  // Must come after the last body field. X11 counts request length in 4-byte units, so a request
  // ending at byte 10 is padded to 12.
  buffer.AlignTo4();
  return connection_->SendRequest(&buffer, name, generates_reply,
                                  /*reply_has_fds=*/false);
}

// BIG-REQUESTS

X11ReplyFuture<BigRequests::EnableReply> BigRequests::Enable(
    const EnableRequest&) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 0)) return {};
  return X11ReplyFuture<EnableReply>(Send(buffer, "BigRequests::Enable", true));
}

std::unique_ptr<BigRequests::EnableReply> BigRequests::EnableReply::Read(
    X11ReadBuffer& buffer) {
  auto reply = std::make_unique<EnableReply>();
  const ReplyHeader header = ReadReplyHeader(buffer, nullptr);
  reply->sequence = header.sequence;
  buffer.Read(&reply->maximum_request_length);
  // 8 header bytes + 4 + 20 skipped give the 32 bytes of a reply without extra data.
  buffer.Skip(20);
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

// Requests carrying two 32-bit version numbers.
#define X11_VERSION_REQUEST_32(Ext, Name, minor, text, first, second)     \
  X11ReplyFuture<Ext::Name##Reply> Ext::Name(const Name##Request& request) { \
    X11WriteBuffer buffer;                                                   \
    if (!BeginRequest(buffer, minor)) return {};                             \
    buffer.Write(request.first);                                             \
    buffer.Write(request.second);                                            \
    return X11ReplyFuture<Name##Reply>(Send(buffer, text, true));            \
  }

// Each use yields a 12-byte request, the header and two 4-byte numbers. GLX has minor opcode 7 for
// this request; the other four use 0.
X11_VERSION_REQUEST_32(Dri3, QueryVersion, 0, "Dri3::QueryVersion",
                       major_version, minor_version)
X11_VERSION_REQUEST_32(Glx, QueryVersion, 7, "Glx::QueryVersion",
                       major_version, minor_version)
X11_VERSION_REQUEST_32(RandR, QueryVersion, 0, "RandR::QueryVersion",
                       major_version, minor_version)
X11_VERSION_REQUEST_32(Render, QueryVersion, 0, "Render::QueryVersion",
                       client_major_version, client_minor_version)
X11_VERSION_REQUEST_32(XFixes, QueryVersion, 0, "XFixes::QueryVersion",
                       client_major_version, client_minor_version)
#undef X11_VERSION_REQUEST_32

std::unique_ptr<Dri3::QueryVersionReply> Dri3::QueryVersionReply::Read(
    X11ReadBuffer& buffer) {
  return ReadVersionReply<QueryVersionReply, uint32_t>(buffer);
}
std::unique_ptr<Glx::QueryVersionReply> Glx::QueryVersionReply::Read(
    X11ReadBuffer& buffer) {
  return ReadVersionReply<QueryVersionReply, uint32_t>(buffer);
}
std::unique_ptr<RandR::QueryVersionReply> RandR::QueryVersionReply::Read(
    X11ReadBuffer& buffer) {
  return ReadVersionReply<QueryVersionReply, uint32_t>(buffer);
}
std::unique_ptr<Render::QueryVersionReply> Render::QueryVersionReply::Read(
    X11ReadBuffer& buffer) {
  return ReadVersionReply<QueryVersionReply, uint32_t>(buffer);
}
std::unique_ptr<XFixes::QueryVersionReply> XFixes::QueryVersionReply::Read(
    X11ReadBuffer& buffer) {
  return ReadVersionReply<QueryVersionReply, uint32_t>(buffer);
}

// MIT-SCREEN-SAVER

X11ReplyFuture<ScreenSaver::QueryVersionReply> ScreenSaver::QueryVersion(
    const QueryVersionRequest& request) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 0)) return {};
  buffer.Write(request.client_major_version);
  buffer.Write(request.client_minor_version);
  // Two one-byte versions and two pad bytes fill one 4-byte unit, 8 bytes in total. The reply
  // differs: its numbers are 16 bits wide.
  buffer.Pad(2);
  return X11ReplyFuture<QueryVersionReply>(
      Send(buffer, "ScreenSaver::QueryVersion", true));
}

std::unique_ptr<ScreenSaver::QueryVersionReply>
ScreenSaver::QueryVersionReply::Read(X11ReadBuffer& buffer) {
  return ReadVersionReply<QueryVersionReply, uint16_t>(buffer);
}

// SHAPE

X11ReplyFuture<Shape::QueryVersionReply> Shape::QueryVersion(
    const QueryVersionRequest&) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 0)) return {};
  return X11ReplyFuture<QueryVersionReply>(
      Send(buffer, "Shape::QueryVersion", true));
}

std::unique_ptr<Shape::QueryVersionReply> Shape::QueryVersionReply::Read(
    X11ReadBuffer& buffer) {
  return ReadVersionReply<QueryVersionReply, uint16_t>(buffer);
}

// MIT-SHM

X11ReplyFuture<Shm::QueryVersionReply> Shm::QueryVersion(
    const QueryVersionRequest&) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 0)) return {};
  return X11ReplyFuture<QueryVersionReply>(
      Send(buffer, "Shm::QueryVersion", true));
}

std::unique_ptr<Shm::QueryVersionReply> Shm::QueryVersionReply::Read(
    X11ReadBuffer& buffer) {
  auto reply = std::make_unique<QueryVersionReply>();
  // Byte 1 of the reply carries shared_pixmaps, and more fields follow the versions, so
  // ReadVersionReply does not fit here. The body reads end at byte 17, and the skip of 15 reaches
  // 32.
  const ReplyHeader header = ReadReplyHeader(buffer, &reply->shared_pixmaps);
  reply->sequence = header.sequence;
  buffer.Read(&reply->major_version);
  buffer.Read(&reply->minor_version);
  buffer.Read(&reply->uid);
  buffer.Read(&reply->gid);
  buffer.Read(&reply->pixmap_format);
  buffer.Skip(15);
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

// SYNC

X11ReplyFuture<Sync::InitializeReply> Sync::Initialize(
    const InitializeRequest& request) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 0)) return {};
  buffer.Write(request.desired_major_version);
  buffer.Write(request.desired_minor_version);
  buffer.Pad(2);
  return X11ReplyFuture<InitializeReply>(
      Send(buffer, "Sync::Initialize", true));
}

std::unique_ptr<Sync::InitializeReply> Sync::InitializeReply::Read(
    X11ReadBuffer& buffer) {
  // Here the reply's numbers are one byte each, like those in the request.
  return ReadVersionReply<InitializeReply, uint8_t>(buffer);
}

// XInputExtension

X11ReplyFuture<Input::XIQueryVersionReply> Input::XIQueryVersion(
    const XIQueryVersionRequest& request) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 47)) return {};
  buffer.Write(request.major_version);
  buffer.Write(request.minor_version);
  return X11ReplyFuture<XIQueryVersionReply>(
      Send(buffer, "Input::XIQueryVersion", true));
}

std::unique_ptr<Input::XIQueryVersionReply> Input::XIQueryVersionReply::Read(
    X11ReadBuffer& buffer) {
  return ReadVersionReply<XIQueryVersionReply, uint16_t>(buffer);
}

// Decodes the fixed 80-byte front of an XInput 2 device event; the fields must stay in wire order
// because each read only moves forward. X11Event::As calls this on first access and afterwards
// overwrites opcode with the one the event was constructed with.
void Input::DeviceEvent::Read(X11ReadBuffer& buffer, DeviceEvent* event) {
  buffer.Read(&event->opcode);
  buffer.Skip(1);  // extension opcode
  buffer.Read(&event->sequence);
  buffer.Skip(4);  // length
  buffer.Read(&event->event_type);
  buffer.Read(&event->deviceid);
  buffer.Read(&event->time);
  buffer.Read(&event->detail);
  buffer.Read(&event->root);
  buffer.Read(&event->event);
  buffer.Read(&event->child);
  buffer.Skip(16);  // root and event positions
  // Two 16-bit counts. The button mask and valuators they measure come after the group fields and
  // are left unread.
  buffer.Skip(4);   // buttons and valuators lengths
  buffer.Read(&event->sourceid);
  buffer.Skip(2);
  buffer.Read(&event->flags);
  buffer.Read(&event->mods_base);
  buffer.Read(&event->mods_latched);
  buffer.Read(&event->mods_locked);
  buffer.Read(&event->mods_effective);
  buffer.Read(&event->group_base);
  buffer.Read(&event->group_latched);
  buffer.Read(&event->group_locked);
  buffer.Read(&event->group_effective);
}

// XKEYBOARD

X11ReplyFuture<Xkb::UseExtensionReply> Xkb::UseExtension(
    const UseExtensionRequest& request) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 0)) return {};
  buffer.Write(request.wanted_major);
  buffer.Write(request.wanted_minor);
  return X11ReplyFuture<UseExtensionReply>(
      Send(buffer, "Xkb::UseExtension", true));
}

std::unique_ptr<Xkb::UseExtensionReply> Xkb::UseExtensionReply::Read(
    X11ReadBuffer& buffer) {
  auto reply = std::make_unique<UseExtensionReply>();
  // The supported flag travels in byte 1. A reply can arrive in full and still say that the wanted
  // version is not supported, so a non-null result alone does not mean success.
  const ReplyHeader header = ReadReplyHeader(buffer, &reply->supported);
  reply->sequence = header.sequence;
  buffer.Read(&reply->server_major);
  buffer.Read(&reply->server_minor);
  buffer.Skip(20);
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

X11ReplyFuture<Xkb::GetMapReply> Xkb::GetMap(const GetMapRequest& request) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 8)) return {};
  // The body is a fixed block: the first/count pairs of parts that are not wanted are still sent.
  // The fields end at byte 26, and the final pad makes it 28.
  buffer.Write(request.device_spec);
  buffer.Write(request.full);
  buffer.Write(request.partial);
  buffer.Write(request.first_type);
  buffer.Write(request.n_types);
  buffer.Write(request.first_key_sym);
  buffer.Write(request.n_key_syms);
  buffer.Write(request.first_key_action);
  buffer.Write(request.n_key_actions);
  buffer.Write(request.first_key_behavior);
  buffer.Write(request.n_key_behaviors);
  buffer.Write(request.virtual_mods);
  buffer.Write(request.first_key_explicit);
  buffer.Write(request.n_key_explicit);
  buffer.Write(request.first_mod_map_key);
  buffer.Write(request.n_mod_map_keys);
  buffer.Write(request.first_v_mod_map_key);
  buffer.Write(request.n_v_mod_map_keys);
  buffer.Pad(2);
  return X11ReplyFuture<GetMapReply>(Send(buffer, "Xkb::GetMap", true));
}

std::unique_ptr<Xkb::GetMapReply> Xkb::GetMapReply::Read(
    X11ReadBuffer& buffer) {
  // Reads a 40-byte fixed block, then the variable lists that present announces. The lists carry
  // no offsets, so each must be consumed exactly for the next to start at the right byte.
  auto reply = std::make_unique<GetMapReply>();
  const ReplyHeader header = ReadReplyHeader(buffer, &reply->device_id);
  reply->sequence = header.sequence;
  buffer.Skip(2);
  buffer.Read(&reply->min_key_code);
  buffer.Read(&reply->max_key_code);
  buffer.Read(&reply->present);
  buffer.Read(&reply->first_type);
  buffer.Read(&reply->n_types);
  buffer.Read(&reply->total_types);
  buffer.Read(&reply->first_key_sym);
  buffer.Read(&reply->total_syms);
  buffer.Read(&reply->n_key_syms);
  buffer.Read(&reply->first_key_action);
  buffer.Read(&reply->total_actions);
  buffer.Read(&reply->n_key_actions);
  buffer.Read(&reply->first_key_behavior);
  buffer.Read(&reply->n_key_behaviors);
  buffer.Read(&reply->total_key_behaviors);
  buffer.Read(&reply->first_key_explicit);
  buffer.Read(&reply->n_key_explicit);
  buffer.Read(&reply->total_key_explicit);
  buffer.Read(&reply->first_mod_map_key);
  buffer.Read(&reply->n_mod_map_keys);
  buffer.Read(&reply->total_mod_map_keys);
  buffer.Read(&reply->first_v_mod_map_key);
  buffer.Read(&reply->n_v_mod_map_keys);
  buffer.Read(&reply->total_v_mod_map_keys);
  buffer.Skip(1);
  buffer.Read(&reply->virtual_mods);

  // The optional is filled only when the bit is set, so an empty types_rtrn means not sent, while
  // a filled one may still hold zero types.
  if (reply->present & kMapPartKeyTypes) {
    auto& types = reply->types_rtrn.emplace(reply->n_types);
    for (KeyType& type : types) {
      buffer.Read(&type.mods_mask);
      buffer.Read(&type.mods_mods);
      buffer.Read(&type.mods_vmods);
      buffer.Read(&type.num_levels);
      // The entry count comes before has_preserve and sizes both lists below. A type with 2
      // entries and preserve takes 8 + 2 * 8 + 2 * 4 = 32 bytes.
      const auto entries = buffer.Read<uint8_t>();
      buffer.Read(&type.has_preserve);
      buffer.Skip(1);
      type.map.resize(entries);
      for (KTMapEntry& entry : type.map) {
        buffer.Read(&entry.active);
        buffer.Read(&entry.mods_mask);
        buffer.Read(&entry.level);
        buffer.Read(&entry.mods_mods);
        buffer.Read(&entry.mods_vmods);
        buffer.Skip(2);
      }
      // There is no separate count: preserve has one item per map entry.
      if (type.has_preserve) {
        type.preserve.resize(entries);
        for (ModDef& preserve : type.preserve) {
          buffer.Read(&preserve.mask);
          buffer.Read(&preserve.real_mods);
          buffer.Read(&preserve.vmods);
        }
      }
    }
  }
  // Must follow the types, as on the wire. Each map is 8 bytes, then 4 bytes per symbol.
  if (reply->present & kMapPartKeySyms) {
    auto& maps = reply->syms_rtrn.emplace(reply->n_key_syms);
    for (KeySymMap& map : maps) {
      for (uint8_t& index : map.kt_index) buffer.Read(&index);
      buffer.Read(&map.group_info);
      buffer.Read(&map.width);
      const auto count = buffer.Read<uint16_t>();
      // The count comes from the packet, so a buffer that has already failed must stop here before
      // the count sizes syms.
      if (!buffer.ok()) return nullptr;
      map.syms.resize(count);
      for (KeySym& sym : map.syms) buffer.Read(&sym);
    }
  }
  if (reply->present & ~(kMapPartKeyTypes | kMapPartKeySyms)) {
    // Parts the client never asks for: skip them whole.
    const size_t end = 32 + 4 * size_t{header.length};
    // The comparison keeps the unsigned subtraction from wrapping. With length 12 the reply ends
    // at 32 + 48 = 80, so an offset of 60 skips 20 bytes; an offset past the end is left for
    // FinishReply.
    if (buffer.offset() <= end) buffer.Skip(end - buffer.offset());
  }
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

// XTEST

X11ReplyFuture<Test::GetVersionReply> Test::GetVersion(
    const GetVersionRequest& request) {
  X11WriteBuffer buffer;
  if (!BeginRequest(buffer, 0)) return {};
  buffer.Write(request.major_version);
  // The pad byte puts the 16-bit minor version on an even offset: 4 + 1 + 1 + 2 = 8.
  buffer.Pad(1);
  buffer.Write(request.minor_version);
  return X11ReplyFuture<GetVersionReply>(
      Send(buffer, "Test::GetVersion", true));
}

X11ReplyFuture<Test::GetVersionReply> Test::GetVersion(uint8_t major_version,
                                                       uint16_t minor_version) {
  return GetVersion(GetVersionRequest{major_version, minor_version});
}

std::unique_ptr<Test::GetVersionReply> Test::GetVersionReply::Read(
    X11ReadBuffer& buffer) {
  auto reply = std::make_unique<GetVersionReply>();
  // The major version comes from byte 1 of the header and the minor from the body: 8 + 2 + 22 =
  // 32.
  const ReplyHeader header = ReadReplyHeader(buffer, &reply->major_version);
  reply->sequence = header.sequence;
  buffer.Read(&reply->minor_version);
  buffer.Skip(22);
  if (!FinishReply(buffer, header)) return nullptr;
  return reply;
}

// The manager.

X11ExtensionManager::X11ExtensionManager() = default;

// Destroys the extensions in the reverse order of Init. It also works if Init never ran, as reset
// on an empty pointer does nothing.
X11ExtensionManager::~X11ExtensionManager() {
  xtest_.reset();
  xkb_.reset();
  xinput_.reset();
  xfixes_.reset();
  sync_.reset();
  shm_.reset();
  shape_.reset();
  screensaver_.reset();
  render_.reset();
  randr_.reset();
  glx_.reset();
  dri3_.reset();
  bigreq_.reset();
}

// Queues all queries before waiting for any answer, so startup needs about one round trip instead
// of 13. The order of names is a contract with the constructions below, which take the answers by
// position.
void X11ExtensionManager::Init(X11Connection* connection) {
  const char* const names[] = {
      BigRequests::kName, Dri3::kName,  Glx::kName,    RandR::kName,
      Render::kName,      ScreenSaver::kName, Shape::kName, Shm::kName,
      Sync::kName,        XFixes::kName, Input::kName,  Xkb::kName,
      Test::kName};
  std::vector<X11ReplyFuture<QueryExtensionReply>> futures;
  for (const char* name : names)
    futures.push_back(connection->QueryExtension(name));
  connection->Flush();

  size_t next = 0;
  // Each call consumes the next future, so it must run exactly once per extension and in the order
  // of names: the third call answers for names[2], GLX.
  auto info = [&] {
    // An error answer or a broken connection leaves the extension absent;
    // the error is dropped without a message.
    auto response = futures[next++].Sync();
    return response.reply ? *response.reply : QueryExtensionReply();
  };
  // An object is made even for an absent extension, so its requests can be called and end in
  // BeginRequest. A new extension needs its name above and its line here at the same position.
  bigreq_ = std::make_unique<BigRequests>(connection, info());
  dri3_ = std::make_unique<Dri3>(connection, info());
  glx_ = std::make_unique<Glx>(connection, info());
  randr_ = std::make_unique<RandR>(connection, info());
  render_ = std::make_unique<Render>(connection, info());
  screensaver_ = std::make_unique<ScreenSaver>(connection, info());
  shape_ = std::make_unique<Shape>(connection, info());
  shm_ = std::make_unique<Shm>(connection, info());
  sync_ = std::make_unique<Sync>(connection, info());
  xfixes_ = std::make_unique<XFixes>(connection, info());
  xinput_ = std::make_unique<Input>(connection, info());
  xkb_ = std::make_unique<Xkb>(connection, info());
  xtest_ = std::make_unique<Test>(connection, info());
}

}  // namespace x11
