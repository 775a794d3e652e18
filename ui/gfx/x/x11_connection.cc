#include "ui/gfx/x/x11_connection.h"

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/check_op.h"
#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/threading/thread_local_storage.h"
#include "base/trace_event/trace_event.h"
#include "ui/gfx/x/property_cache.h"
#include "ui/gfx/x/wm_sync.h"
#include "ui/gfx/x/x11_atom_cache.h"
#include "ui/gfx/x/x11_error_parsers.h"
#include "ui/gfx/x/x11_keyboard_state.h"
#include "ui/gfx/x/x11_read_buffer.h"

namespace x11 {
namespace {

// libxcb may send up to this many requests of its own between two of ours.
constexpr uint32_t kMaxSequenceGap = 9;

void DeleteConnection(void* connection) {
  delete static_cast<X11Connection*>(connection);
}

std::string DisplaySwitch() {
  const base::CommandLine* line = base::CurrentProcessCommandLine();
  return line ? base::CommandLineGetSwitchValue(*line, "display")
              : std::string();
}

void LogUnwaitedError(const char* name, SharedBytesRef,
                      std::unique_ptr<X11Error> error) {
  if (error)
    LOG(WARNING) << "X error received.  Request: " << (name ? name : "NULL")
                 << "Request, Error: " << error->ToString();
}

}  // namespace

X11Connection* X11Connection::Get() {
  static base::ThreadLocalStorageSlot* slot =
      new base::ThreadLocalStorageSlot(&DeleteConnection);
  auto* connection = static_cast<X11Connection*>(slot->Get());
  if (!connection) {
    connection = new X11Connection();
    slot->Set(connection);
  }
  return connection;
}

X11Connection::X11Connection(const std::string& address)
    : display_name_(address.empty() ? DisplaySwitch() : address),
      io_error_handler_(base::BindSingleUse(
          [] { LOG(ERROR) << "X connection error received."; })) {
  connection_ = xcb_connect(
      display_name_.empty() ? nullptr : display_name_.c_str(),
      &default_screen_number_);
  CHECK(connection_);
  if (Ready())
    ReadSetup();
  else
    UseZeroedSetup();

  extensions_.Init(this);
  NegotiateVersions();
  BuildFormatsAndVisuals();
  keyboard_state_ = CreateKeyboardState(this);
  InitErrorParsers();
  atom_cache_ = std::make_unique<X11AtomCache>(this);
  event_mask_registry_ = std::make_unique<EventMaskRegistry>(this);
  root_props_ = std::make_unique<PropertyCache>(
      this, default_root(),
      std::vector<Atom>{GetAtom("_NET_SUPPORTING_WM_CHECK"),
                        GetAtom("_NET_SUPPORTED"), kResourceManagerAtom},
      base::BindReusable(&X11Connection::OnRootPropertyChanged, this));
}

X11Connection::~X11Connection() {
  // The helpers that hold event selections go before the registry they
  // hold them in; the registry then clears what is still selected.
  wm_check_props_.reset();
  root_props_.reset();
  wm_sync_.reset();
  event_mask_registry_.reset();
  resources_.clear();
  atom_cache_.reset();
  io_error_handler_.Reset();
  requests_.clear();
  observers_.clear();
  keyboard_state_.reset();
  visuals_.clear();
  xcb_disconnect(connection_);
}

void X11Connection::ReadSetup() {
  X11ReadBuffer buffer(std::make_shared<UnownedBytes>(xcb_get_setup(connection_)),
                       /*is_setup=*/true);
  // Counts that overrun the block, or no screen at all, leave the client
  // with the zeroed set-up that a broken connection gets.
  if (!Setup::Read(buffer, &setup_) || setup_.roots.empty()) {
    LOG_IF(ERROR, !setup_.roots.empty()) << "X set-up block is malformed";
    setup_ = Setup();
    UseZeroedSetup();
    return;
  }
  // A screen number beyond the server's screens falls back to the first.
  if (default_screen_number_ < 0 ||
      static_cast<size_t>(default_screen_number_) >= setup_.roots.size())
    default_screen_number_ = 0;
  default_screen_ = &setup_.roots[default_screen_number_];
  for (const Depth& depth : default_screen_->allowed_depths) {
    for (const VisualType& visual : depth.visuals) {
      if (visual.visual_id != default_screen_->root_visual) continue;
      default_root_depth_ = &depth;
      default_root_visual_ = &visual;
      return;
    }
  }
  CHECK(default_root_visual_) << "the root visual is in no depth";
}

void X11Connection::UseZeroedSetup() {
  setup_.roots.assign(1, Screen());
  setup_.roots[0].allowed_depths.assign(1, Depth());
  setup_.roots[0].allowed_depths[0].visuals.assign(1, VisualType());
  default_screen_number_ = 0;
  default_screen_ = &setup_.roots[0];
  default_root_depth_ = &default_screen_->allowed_depths[0];
  default_root_visual_ = &default_root_depth_->visuals[0];
}

void X11Connection::NegotiateVersions() {
  auto bigreq_future = bigreq().Enable();
  dri3().QueryVersion({1, 4});
  glx().QueryVersion({1, 4});
  auto randr_future = randr().QueryVersion({1, 6});
  auto render_future = render().QueryVersion({0, 11});
  auto screensaver_future = screensaver().QueryVersion({1, 1});
  shape().QueryVersion();
  auto shm_future = shm().QueryVersion();
  auto sync_future = sync().Initialize({3, 1});
  xfixes().QueryVersion({6, 0});
  auto xinput_future = xinput().XIQueryVersion({2, 4});
  xkb().UseExtension({1, 0});
  xtest().GetVersion(2, 2);
  Flush();

  // Errors answering these are dropped without a message.
  if (auto reply = bigreq_future.Sync().reply)
    extended_max_request_length_ = reply->maximum_request_length;
  auto keep = [](auto reply, auto* version) {
    if (!reply) return;
    version[0] = reply->major_version;
    version[1] = reply->minor_version;
  };
  keep(randr_future.Sync().reply, randr_version_);
  keep(render_future.Sync().reply, render_version_);
  keep(screensaver_future.Sync().reply, screensaver_version_);
  keep(shm_future.Sync().reply, shm_version_);
  keep(sync_future.Sync().reply, sync_version_);
  keep(xinput_future.Sync().reply, xinput_version_);
}

void X11Connection::BuildFormatsAndVisuals() {
  for (const Format& format : setup_.pixmap_formats) {
    CHECK_LT(format.depth, 255) << "pixmap format of depth 255";
    formats_by_depth_[format.depth] = &format;
  }
  for (const Depth& depth : default_screen_->allowed_depths)
    for (const VisualType& visual : depth.visuals)
      visuals_.push_back(
          {visual.visual_id, GetFormatForDepth(depth.depth), &visual});
  std::ranges::stable_sort(visuals_, {}, &VisualEntry::id);
  // std::unique, not std::ranges::unique: clang 14 cannot instantiate the
  // subrange the latter returns from this standard library.
  visuals_.erase(std::unique(visuals_.begin(), visuals_.end(),
                             [](const VisualEntry& a, const VisualEntry& b) {
                               return a.id == b.id;
                             }),
                 visuals_.end());
}

const Format* X11Connection::GetFormatForDepth(uint8_t depth) const {
  return depth < formats_by_depth_.size() ? formats_by_depth_[depth] : nullptr;
}

bool X11Connection::GetVisualInfo(VisualId id, const Format** format,
                                  const VisualType** visual) const {
  auto it = std::ranges::lower_bound(visuals_, id, {}, &VisualEntry::id);
  if (it == visuals_.end() || it->id != id) return false;
  if (format) *format = it->format;
  if (visual) *visual = it->visual;
  return true;
}

void X11Connection::InitErrorParsers() {
  FillErrorParsers(extensions_, error_parsers_);
}

bool X11Connection::Ready() const {
  return !xcb_connection_has_error(connection_);
}

void X11Connection::Flush() {
  // Request functions send nothing on a broken connection, so the flush
  // after a batch is where a broken connection is first noticed.
  CheckIoError();
  xcb_flush(connection_);
}

uint32_t X11Connection::GenerateId() { return xcb_generate_id(connection_); }

void X11Connection::CheckIoError() {
  if (io_error_handler_ && xcb_connection_has_error(connection_))
    std::move(io_error_handler_).Run();
}

std::optional<X11FutureState> X11Connection::SendRequest(
    X11WriteBuffer* buffer, const char* name, bool generates_reply,
    bool reply_has_fds) {
  const auto& pieces = buffer->GetPieces();
  CHECK(!pieces.empty());
  CHECK_GE(pieces.front().size, 4u) << "request without a header";
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size;
  CHECK_EQ(total % 4, 0u) << "request length is not a multiple of 4";

  const size_t units = total / 4;
  if (units < setup_.maximum_request_length) {
    uint8_t* header = const_cast<uint8_t*>(pieces.front().data);
    const uint16_t length = static_cast<uint16_t>(units);
    __builtin_memcpy(header + 2, &length, sizeof(length));
    return SendPieces(nullptr, buffer, name, generates_reply, reply_has_fds);
  }
  if (units < extended_max_request_length_) {
    // BIG-REQUESTS form: a zero length field, then the 32-bit length
    // (counting the extra word) before the rest of the request.
    const uint8_t* header = pieces.front().data;
    CHECK_EQ(header[2] | header[3], 0) << "length field already set";
    X11WriteBuffer big;
    big.WriteBytes(std::string_view(reinterpret_cast<const char*>(header), 4));
    big.Write(static_cast<uint32_t>(units + 1));
    buffer->SkipFirstBytes(4);
    big.GetPieces();
    return SendPieces(&big, buffer, name, generates_reply, reply_has_fds);
  }
  LOG(ERROR) << "Cannot send request of length " << total;
  return std::nullopt;
}

std::optional<X11FutureState> X11Connection::SendPieces(
    X11WriteBuffer* prefix, X11WriteBuffer* buffer, const char* name,
    bool generates_reply, bool reply_has_fds) {
  // libxcb needs two free slots before the pieces of a raw request.
  std::vector<iovec> vector(2);
  for (X11WriteBuffer* part : {prefix, buffer}) {
    if (!part) continue;
    for (const auto& piece : part->GetPieces())
      vector.push_back({const_cast<uint8_t*>(piece.data), piece.size});
  }

  CheckIoError();
  for (int32_t fd : buffer->fds()) xcb_send_fd(connection_, fd);

  xcb_protocol_request_t request = {};
  request.count = vector.size() - 2;
  request.ext = nullptr;
  request.opcode = 0;
  request.isvoid = !generates_reply;
  int flags = XCB_REQUEST_CHECKED | XCB_REQUEST_RAW;
  if (reply_has_fds) flags |= XCB_REQUEST_REPLY_FDS;
  const uint32_t sequence =
      xcb_send_request(connection_, flags, vector.data() + 2, &request);
  if (xcb_connection_has_error(connection_)) return std::nullopt;

  const uint32_t expected =
      first_request_sequence_ + static_cast<uint32_t>(requests_.size());
  const uint32_t gap = sequence - expected;
  CHECK_LE(gap, kMaxSequenceGap) << "libxcb sequence ran ahead";
  for (uint32_t i = 0; i < gap; ++i) {
    requests_.emplace_back();
    requests_.back().have_response = true;
  }
  requests_.emplace_back();
  requests_.back().handler = base::BindSingleUse(&LogUnwaitedError, name);
  if (generates_reply) {
    last_sequence_with_reply_ = sequence;
    have_sequence_with_reply_ = true;
  }
  return X11FutureState{this, sequence, generates_reply, name};
}

X11Connection::PendingRequest& X11Connection::EntryOf(uint32_t sequence) {
  const uint32_t index = sequence - first_request_sequence_;
  CHECK_LT(index, requests_.size()) << "no such request";
  return requests_[index];
}

void X11Connection::WaitForResponse(const X11FutureState& future) {
  if (EntryOf(future.sequence).have_response) return;
  const char* name = future.name ? future.name : "NULL";
  void* raw_reply = nullptr;
  xcb_generic_error_t* raw_error = nullptr;
  if (future.generates_reply) {
    CheckIoError();
    if (!xcb_poll_for_reply(connection_, future.sequence, &raw_reply,
                            &raw_error)) {
      TRACE_EVENT("ui", "xcb_wait_for_reply", "request", name);
      CheckIoError();
      raw_reply = xcb_wait_for_reply(connection_, future.sequence, &raw_error);
    }
  } else {
    // A void request is answered only by what follows it: make sure a
    // request with a reply does.
    if (!have_sequence_with_reply_ ||
        static_cast<int32_t>(last_sequence_with_reply_ - future.sequence) <= 0) {
      auto sync = GetInputFocus();
      sync.OnResponse(
          base::BindSingleUse([](X11Response<GetInputFocusReply>) {}));
    }
    xcb_flush(connection_);
    TRACE_EVENT("ui", "xcb_request_check", "request", name);
    CheckIoError();
    raw_error = xcb_request_check(connection_, {future.sequence});
  }
  PendingRequest& entry = EntryOf(future.sequence);
  entry.have_response = true;
  if (raw_reply) entry.reply = std::make_shared<MallocedBytes>(raw_reply);
  if (raw_error)
    entry.error = ParseError(std::make_shared<MallocedBytes>(raw_error));
}

void X11Connection::TakeResponse(const X11FutureState& future,
                                 SharedBytesRef* reply,
                                 std::unique_ptr<X11Error>* error) {
  PendingRequest& entry = EntryOf(future.sequence);
  CHECK(entry.handler) << "the response was already taken";
  CHECK(entry.have_response);
  *reply = std::move(entry.reply);
  *error = std::move(entry.error);
  entry.handler.Reset();
}

void X11Connection::SetResponseHandler(const X11FutureState& future,
                                       X11RawResponseHandler handler) {
  PendingRequest& entry = EntryOf(future.sequence);
  CHECK(entry.handler) << "the response was already taken";
  entry.handler = std::move(handler);
}

std::unique_ptr<X11Error> X11Connection::ParseError(SharedBytesRef packet) const {
  const uint8_t code = packet->data()[1];
  if (X11ErrorParser parser = error_parsers_[code]) return parser(packet);
  return std::make_unique<UnknownError>(std::move(packet));
}

KeySym X11Connection::KeycodeToKeysym(KeyCode keycode,
                                      uint32_t modifiers) const {
  return keyboard_state_->KeycodeToKeysym(keycode, modifiers);
}

ScopedEventSelector X11Connection::ScopedSelectEvent(Window window,
                                                     uint32_t mask) {
  return ScopedEventSelector(event_mask_registry_.get(), window, mask);
}

void X11Connection::AddEventObserver(X11EventObserver* observer) {
  CHECK(std::ranges::find(observers_, observer) == observers_.end())
      << "Observers can only be added once!";
  observers_.push_back(observer);
}

void X11Connection::RemoveEventObserver(X11EventObserver* observer) {
  std::erase(observers_, observer);
}

void X11Connection::OnRootPropertyChanged(
    Atom atom, const X11Response<GetPropertyReply>& value) {
  const GetPropertyReply* reply = value.reply.get();
  if (atom == GetAtom("_NET_SUPPORTING_WM_CHECK")) {
    synced_with_wm_ = false;
    wm_sync_ = std::make_unique<WmSync>(
        this, base::BindSingleUse(
                  [](X11Connection* self) { self->synced_with_wm_ = true; },
                  this));
    wm_check_props_.reset();
    if (reply && reply->format == 32 && reply->value_len >= 1) {
      uint32_t check_window;
      __builtin_memcpy(&check_window, reply->value->data(), 4);
      if (check_window) {
        wm_check_props_ = std::make_unique<PropertyCache>(
            this, check_window,
            std::vector<Atom>{GetAtom("_NET_SUPPORTING_WM_CHECK"),
                              GetAtom("_NET_WM_NAME")});
      }
    }
  } else if (atom == kResourceManagerAtom) {
    std::map<std::string, std::string> resources;
    if (reply && reply->format == 8 && reply->value_len >= 1) {
      const std::string_view text(
          reinterpret_cast<const char*>(reply->value->data()),
          reply->value_len);
      base::StringPairs pairs;
      // A malformed line only adds a pair without a value; the other lines
      // still count.
      (void)base::SplitKeyValuePairs(text, ':', '\n', &pairs);
      for (const auto& [key, item] : pairs) {
        resources[std::string(base::TrimAsciiWhitespace(key, base::kTrimAll))] =
            std::string(base::TrimAsciiWhitespace(item, base::kTrimAll));
      }
    }
    resources_ = std::move(resources);
  }
}

Atom X11Connection::GetAtom(const char* name) {
  return atom_cache_->GetAtom(name);
}

}  // namespace x11
