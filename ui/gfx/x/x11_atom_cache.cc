#include "ui/gfx/x/x11_atom_cache.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/check_op.h"
#include "base/logging.h"
#include "ui/gfx/x/x11_connection.h"

namespace x11 {

const char* const kAtomsToCache[] = {
    "ATOM_PAIR",
    "Abs Dbl End Timestamp",
    "Abs Dbl Fling X Velocity",
    "Abs Dbl Fling Y Velocity",
    "Abs Dbl Metrics Data 1",
    "Abs Dbl Metrics Data 2",
    "Abs Dbl Ordinal X",
    "Abs Dbl Ordinal Y",
    "Abs Dbl Start Timestamp",
    "Abs Finger Count",
    "Abs Fling State",
    "Abs MT Orientation",
    "Abs MT Position X",
    "Abs MT Position Y",
    "Abs MT Pressure",
    "Abs MT Touch Major",
    "Abs MT Touch Minor",
    "Abs MT Tracking ID",
    "Abs Metrics Type",
    "Abs Pressure",
    "Abs Tilt X",
    "Abs Tilt Y",
    "Abs X",
    "Abs Y",
    "CHECK",
    "VELLUM_SELECTION",
    "ARGENTOR_COMPOSITE_WINDOW",
    "ARGENTOR_TIMESTAMP",
    "CLIPBOARD",
    "CLIPBOARD_MANAGER",
    "Content Protection",
    "Desired",
    "Device Node",
    "Device Product ID",
    "EDID",
    "Enabled",
    "FAKE_SELECTION",
    "Full aspect",
    "INCR",
    "KEYBOARD",
    "LOCK",
    "MOUSE",
    "MULTIPLE",
    "Rel Horiz Wheel",
    "Rel Vert Wheel",
    "SAVE_TARGETS",
    "SELECTION_STRING",
    "STRING",
    "TARGET1",
    "TARGET2",
    "TARGETS",
    "TEXT",
    "TIMESTAMP",
    "TOUCHPAD",
    "TOUCHSCREEN",
    "Tap Paused",
    "Touch Timestamp",
    "UTF8_STRING",
    "Undesired",
    "WM_CHANGE_STATE",
    "WM_DELETE_WINDOW",
    "WM_PROTOCOLS",
    "WM_WINDOW_ROLE",
    "XdndActionAsk",
    "XdndActionCopy",
    "XdndActionDirectSave",
    "XdndActionLink",
    "XdndActionList",
    "XdndActionMove",
    "XdndActionPrivate",
    "XdndAware",
    "XdndDirectSave0",
    "XdndDrop",
    "XdndEnter",
    "XdndFinished",
    "XdndLeave",
    "XdndPosition",
    "XdndProxy",
    "XdndSelection",
    "XdndStatus",
    "XdndTypeList",
    "_VELLUM_DISPLAY_INTERNAL",
    "_VELLUM_DISPLAY_ROTATION",
    "_VELLUM_DISPLAY_SCALE_FACTOR",
    "_ARGENTOR_DRAG_RECEIVER",
    "_GTK_FRAME_EXTENTS",
    "_GTK_HIDE_TITLEBAR_WHEN_MAXIMIZED",
    "_GTK_SHOW_WINDOW_MENU",
    "_GTK_THEME_VARIANT",
    "_ICC_PROFILE",
    "_MOTIF_WM_HINTS",
    "_NETSCAPE_URL",
    "_NET_ACTIVE_WINDOW",
    "_NET_CURRENT_DESKTOP",
    "_NET_FRAME_EXTENTS",
    "_NET_STARTUP_INFO",
    "_NET_STARTUP_INFO_BEGIN",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_SYSTEM_TRAY_OPCODE",
    "_NET_SYSTEM_TRAY_S0",
    "_NET_SYSTEM_TRAY_VISUAL",
    "_NET_WM_BYPASS_COMPOSITOR",
    "_NET_WM_CM_S0",
    "_NET_WM_DESKTOP",
    "_NET_WM_ICON",
    "_NET_WM_MOVERESIZE",
    "_NET_WM_NAME",
    "_NET_WM_OPAQUE_REGION",
    "_NET_WM_PID",
    "_NET_WM_PING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_FOCUSED",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_SYNC_REQUEST",
    "_NET_WM_SYNC_REQUEST_COUNTER",
    "_NET_WM_USER_TIME",
    "_NET_WM_WINDOW_OPACITY",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WORKAREA",
    "_SCREENSAVER_STATUS",
    "_SCREENSAVER_VERSION",
    "_XEMBED_INFO",
    "application/octet-stream",
    "application/vnd.argentor.test",
    "argentor/filename",
    "argentor/from-privileged",
    "argentor/x-bookmark-entries",
    "argentor/x-browser-actions",
    "argentor/x-file-system-files",
    "argentor/x-internal-source-rfh-token",
    "argentor/x-renderer-taint",
    "argentor/x-source-url",
    "argentor/x-web-custom-data",
    "argentor/x-webkit-paste",
    "argentor/x-window-drag",
    "image/png",
    "image/svg+xml",
    "marker_event",
    "scaling mode",
    "text/html",
    "text/plain",
    "text/plain;charset=utf-8",
    "text/rtf",
    "text/uri-list",
    "text/x-moz-url",
    "xwayland-keyboard",
    "xwayland-pointer",
    "xwayland-touch",
};
const size_t kAtomsToCacheCount = std::size(kAtomsToCache);
static_assert(std::size(kAtomsToCache) == 161);

namespace {

bool NameLess(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

}  // namespace

X11AtomCache::X11AtomCache(X11Connection* connection)
    : connection_(connection) {
  std::vector<X11ReplyFuture<InternAtomReply>> futures;
  futures.reserve(kAtomsToCacheCount);
  for (const char* name : kAtomsToCache)
    futures.push_back(connection_->InternAtom({false, name}));
  connection_->Flush();

  for (size_t i = 0; i < kAtomsToCacheCount; ++i) {
    if (auto reply = futures[i].Sync().reply)
      atoms_.push_back({kAtomsToCache[i], reply->atom});
  }
  std::ranges::stable_sort(atoms_, NameLess, &Entry::name);
  // std::unique, not std::ranges::unique: clang 14 cannot instantiate the
  // subrange the latter returns from this standard library.
  atoms_.erase(std::unique(atoms_.begin(), atoms_.end(),
                           [](const Entry& a, const Entry& b) {
                             return !std::strcmp(a.name, b.name);
                           }),
               atoms_.end());
}

X11AtomCache::~X11AtomCache() = default;

Atom X11AtomCache::GetAtom(const char* name) {
  CHECK(name);
  auto it = std::ranges::lower_bound(atoms_, name, NameLess, &Entry::name);
  if (it != atoms_.end() && !std::strcmp(it->name, name)) return it->atom;

  auto reply = connection_->InternAtom({false, name}).Sync().reply;
  if (!reply) return kAtomNone;
  CHECK_GT(reply->atom, kLastPredefinedAtom);

  auto owned = std::make_unique<std::string>(name);
  // Names that end in a digit are expected to be made at run time; any other
  // name belongs in the batch.
  if (owned->empty() || owned->back() < '0' || owned->back() > '9')
    LOG(ERROR) << "Add " << *owned << " to kAtomsToCache";
  const char* stored = owned->c_str();
  owned_names_.push_back(std::move(owned));
  it = std::ranges::lower_bound(atoms_, stored, NameLess, &Entry::name);
  atoms_.insert(it, {stored, reply->atom});
  return reply->atom;
}

}  // namespace x11
