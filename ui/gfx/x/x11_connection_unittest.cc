#include "ui/gfx/x/x11_connection.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "base/scoped_environment_variable_for_testing.h"
#include "gtest/gtest.h"
#include "ui/gfx/x/keysym_to_unicode.h"
#include "ui/gfx/x/x11_event.h"
#include "ui/gfx/x/x11_keyboard_state.h"
#include "ui/gfx/x/wm_sync.h"
#include "ui/gfx/x/xvfb_for_testing.h"

namespace x11 {
namespace {

// X key codes of the evdev keyboard that Xvfb's default keymap uses.
constexpr KeyCode kKeyA = 38;
constexpr KeyCode kKey1 = 10;
constexpr KeyCode kKeyKp7 = 79;
constexpr KeyCode kKeyShiftL = 50;

// A window id that no client owns.
constexpr Window kBadWindow = 0x7FFFFFF0;

class X11ConnectionTest : public X11ServerTest {
 protected:
  // The modifier bit of the row that holds a key with `keysym`, or 0.
  uint32_t ModifierMaskOf(KeySym keysym) {
    auto reply = connection_->GetModifierMapping().Sync().reply;
    if (!reply || !reply->keycodes_per_modifier) return 0;
    for (size_t i = 0; i < reply->keycodes.size(); ++i)
      if (reply->keycodes[i] &&
          connection_->KeycodeToKeysym(reply->keycodes[i], 0) == keysym)
        return 1u << (i / reply->keycodes_per_modifier);
    return 0;
  }
};

TEST_F(X11ConnectionTest, ConnectsAndReadsTheSetup) {
  const x11::Setup& setup = connection_->setup();
  ASSERT_FALSE(setup.roots.empty());
  EXPECT_EQ(setup.min_keycode, 8);
  EXPECT_EQ(setup.max_keycode, 255);
  EXPECT_FALSE(setup.vendor.empty());
  const Screen& screen = connection_->default_screen();
  EXPECT_NE(screen.root, 0u);
  EXPECT_EQ(screen.width_in_pixels, 640);
  EXPECT_EQ(screen.height_in_pixels, 480);
  EXPECT_EQ(connection_->default_root_depth().depth, screen.root_depth);
  EXPECT_EQ(connection_->default_root_visual().visual_id, screen.root_visual);
  const Format* format = nullptr;
  const VisualType* visual = nullptr;
  ASSERT_TRUE(connection_->GetVisualInfo(screen.root_visual, &format, &visual));
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->depth, screen.root_depth);
  EXPECT_FALSE(connection_->GetVisualInfo(0xFFFFFFFF, nullptr, nullptr));
  // BIG-REQUESTS answered with a limit above the set-up's own.
  EXPECT_GT(connection_->extended_max_request_length(),
            setup.maximum_request_length);
}

TEST_F(X11ConnectionTest, DiscoversExtensions) {
  const X11Extension* objects[] = {
      &connection_->bigreq(), &connection_->dri3(),   &connection_->glx(),
      &connection_->randr(),  &connection_->render(), &connection_->screensaver(),
      &connection_->shape(),  &connection_->shm(),    &connection_->sync(),
      &connection_->xfixes(), &connection_->xinput(), &connection_->xkb(),
      &connection_->xtest()};
  const char* names[] = {"BIG-REQUESTS", "DRI3",    "GLX",
                         "RANDR",        "RENDER",  "MIT-SCREEN-SAVER",
                         "SHAPE",        "MIT-SHM", "SYNC",
                         "XFIXES",       "XInputExtension", "XKEYBOARD",
                         "XTEST"};
  for (size_t i = 0; i < std::size(names); ++i) {
    auto reply = connection_->QueryExtension(names[i]).Sync().reply;
    ASSERT_TRUE(reply) << names[i];
    EXPECT_EQ(objects[i]->present(), reply->present != 0) << names[i];
    EXPECT_EQ(objects[i]->major_opcode(), reply->major_opcode) << names[i];
    EXPECT_EQ(objects[i]->first_event(), reply->first_event) << names[i];
    EXPECT_EQ(objects[i]->first_error(), reply->first_error) << names[i];
  }
  EXPECT_TRUE(connection_->xkb().present());
  EXPECT_TRUE(connection_->bigreq().present());
  EXPECT_TRUE(connection_->render().present());
  EXPECT_FALSE(connection_->QueryExtension("NO-SUCH-EXTENSION").Sync().reply->present);

  // A version request of a present extension answers.
  auto version = connection_->xtest().GetVersion(2, 2).Sync();
  ASSERT_TRUE(version.reply);
  EXPECT_EQ(version.reply->major_version, 2);
}

TEST_F(X11ConnectionTest, InternsAtomsThroughTheCache) {
  ScopedLogCapture log;
  auto direct = connection_->InternAtom({false, "_NET_WM_NAME"}).Sync().reply;
  ASSERT_TRUE(direct);
  EXPECT_GT(direct->atom, kLastPredefinedAtom);

  // A name of the batch costs no request.
  uint32_t before = NextSequence();
  EXPECT_EQ(connection_->GetAtom("_NET_WM_NAME"), direct->atom);
  EXPECT_EQ(NextSequence(), before + 1);

  // Other names are interned once, then answered from the cache.
  before = NextSequence();
  const Atom numbered = connection_->GetAtom("ZV_TEST_ATOM_1");
  EXPECT_GT(numbered, kLastPredefinedAtom);
  EXPECT_EQ(NextSequence(), before + 2);
  before = NextSequence();
  EXPECT_EQ(connection_->GetAtom("ZV_TEST_ATOM_1"), numbered);
  EXPECT_EQ(NextSequence(), before + 1);
  EXPECT_EQ(log.Count("to kAtomsToCache"), 0);

  const Atom named = connection_->GetAtom("ZV_TEST_ATOM");
  EXPECT_NE(named, numbered);
  EXPECT_EQ(connection_->GetAtom("ZV_TEST_ATOM"), named);
  EXPECT_EQ(log.Count("Add ZV_TEST_ATOM to kAtomsToCache"), 1);
  EXPECT_EQ(connection_->InternAtom({true, "ZV_TEST_ATOM"}).Sync().reply->atom,
            named);
}

TEST_F(X11ConnectionTest, ErrorsBecomeErrorObjects) {
  // A request with a reply.
  auto future = connection_->GetProperty(
      {false, kBadWindow, kResourceManagerAtom, 0, 0, 1});
  const uint32_t sequence = future.state()->sequence;
  auto response = future.Sync();
  EXPECT_FALSE(response.reply);
  ASSERT_TRUE(response.error);
  EXPECT_EQ(response.error->ToString(),
            "WindowError{.sequence = " + std::to_string(sequence & 0xFFFF) +
                ", .bad_value = " + std::to_string(kBadWindow) +
                ", .minor_opcode = 0, .major_opcode = 20}");

  // A void request: the connection makes sure an answer follows it.
  auto destroy = connection_->DestroyWindow(kBadWindow);
  const uint32_t destroy_sequence = destroy.state()->sequence;
  auto destroyed = destroy.Sync();
  ASSERT_TRUE(destroyed.error);
  EXPECT_EQ(destroyed.error->ToString(),
            "WindowError{.sequence = " +
                std::to_string(destroy_sequence & 0xFFFF) + ", .bad_value = " +
                std::to_string(kBadWindow) +
                ", .minor_opcode = 0, .major_opcode = 4}");
  // A void request that succeeds gives neither reply nor error.
  Window window = connection_->GenerateId();
  CreateWindowRequest create;
  create.wid = window;
  create.parent = connection_->default_root();
  create.width = create.height = 1;
  create.values.event_mask = kPropertyChangeMask;
  EXPECT_FALSE(connection_->CreateWindow(create).Sync().error);
  EXPECT_FALSE(connection_->DestroyWindow(window).Sync().error);

  // An extension's error gets the extension's class: the server answers a
  // keyboard request for a missing device with XInput's device error.
  Xkb::GetMapRequest bad_device;
  bad_device.device_spec = 0x77;
  bad_device.full = Xkb::kMapPartKeySyms;
  auto xkb_error = connection_->xkb().GetMap(bad_device).Sync().error;
  ASSERT_TRUE(xkb_error);
  EXPECT_EQ(xkb_error->ToString().rfind("Input::DeviceError{", 0), 0u)
      << xkb_error->ToString();
  EXPECT_NE(xkb_error->ToString().find(
                ".minor_opcode = 8, .major_opcode = " +
                std::to_string(connection_->xkb().major_opcode()) + "}"),
            std::string::npos)
      << xkb_error->ToString();
  EXPECT_TRUE(connection_->Ready());
}

TEST_F(X11ConnectionTest, ReadsKeyboardAndModifierMappings) {
  auto modifiers = connection_->GetModifierMapping().Sync().reply;
  ASSERT_TRUE(modifiers);
  const size_t kpm = modifiers->keycodes_per_modifier;
  ASSERT_GT(kpm, 0u);
  ASSERT_EQ(modifiers->keycodes.size(), 8 * kpm);
  // Row 0 is Shift.
  EXPECT_NE(std::find(modifiers->keycodes.begin(),
                      modifiers->keycodes.begin() + kpm, kKeyShiftL),
            modifiers->keycodes.begin() + kpm);
  EXPECT_EQ(ModifierMaskOf(kNumLockKeysym), kMod2Mask);
  EXPECT_EQ(ModifierMaskOf(0xFFE9), kMod1Mask);  // Alt_L

  const uint8_t count = connection_->setup().max_keycode -
                        connection_->setup().min_keycode + 1;
  auto keyboard = connection_
                      ->GetKeyboardMapping(
                          {connection_->setup().min_keycode, count})
                      .Sync()
                      .reply;
  ASSERT_TRUE(keyboard);
  const size_t per = keyboard->keysyms_per_keycode;
  ASSERT_GE(per, 2u);
  ASSERT_EQ(keyboard->keysyms.size(), count * per);
  EXPECT_EQ(keyboard->keysyms[(kKeyA - 8) * per], 0x61u);
  EXPECT_EQ(keyboard->keysyms[(kKeyA - 8) * per + 1], 0x41u);

  // Both keyboard states read the same answers from the server.
  CoreKeyboardState core(connection_.get());
  EXPECT_EQ(core.num_lock_mask(), kMod2Mask);
  EXPECT_EQ(core.lock_meaning(), kCapsLockKeysym);
  for (const X11KeyboardState* state :
       {static_cast<const X11KeyboardState*>(connection_->keyboard_state()),
        static_cast<const X11KeyboardState*>(&core)}) {
    EXPECT_EQ(state->KeycodeToKeysym(kKeyA, 0), 0x61u);
    EXPECT_EQ(state->KeycodeToKeysym(kKeyA, kShiftMask), 0x41u);
    EXPECT_EQ(state->KeycodeToKeysym(kKeyA, kLockMask), 0x41u);
    EXPECT_EQ(state->KeycodeToKeysym(kKey1, kShiftMask), 0x21u);
    EXPECT_EQ(state->KeycodeToKeysym(kKeyKp7, kMod2Mask), 0xFFB7u);
    EXPECT_EQ(state->KeycodeToKeysym(kKeyKp7, 0), 0xFF95u);
    EXPECT_EQ(state->KeycodeToKeysym(kKeyShiftL, 0), 0xFFE1u);
    EXPECT_EQ(state->KeysymToKeycode(0x61), kKeyA);
    EXPECT_EQ(state->KeycodeToKeysym(7, 0), kNoSymbol);
  }
}

TEST_F(X11ConnectionTest, KeyEventsTypeText) {
  // KeyEventToUnicode asks the calling thread's connection, which takes the
  // display from the environment; a fresh thread opens a fresh connection.
  base::ScopedEnvironmentVariable display("DISPLAY", xvfb_->display().c_str());
  const uint32_t num_lock = ModifierMaskOf(kNumLockKeysym);
  ASSERT_NE(num_lock, 0u);
  struct Case {
    KeyCode keycode;
    uint32_t state;
    char16_t expected;
  } cases[] = {
      {kKeyA, 0, u'a'},          {kKeyA, kShiftMask, u'A'},
      {kKey1, kShiftMask, u'!'}, {kKey1, 0, u'1'},
      {kKeyKp7, num_lock, u'7'}, {kKeyKp7, 0, 0},
      {kKeyShiftL, 0, 0},        {kKeyA, kControlMask, u'a'},
  };
  char16_t results[std::size(cases)] = {};
  bool ready = false;
  std::thread thread([&] {
    ready = X11Connection::Get()->Ready() &&
            X11Connection::Get() == X11Connection::Get();
    for (size_t i = 0; i < std::size(cases); ++i) {
      KeyEvent key;
      key.opcode = kKeyPressOpcode;
      key.detail = cases[i].keycode;
      key.state = static_cast<uint16_t>(cases[i].state);
      X11Event event(key, /*send_event=*/true);
      results[i] = KeyEventToUnicode(event);
    }
  });
  thread.join();
  ASSERT_TRUE(ready);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(int{results[i]}, int{cases[i].expected}) << "case " << i;
}

TEST_F(X11ConnectionTest, LongRequestsUseBigRequestsOrAreRefused) {
  ScopedLogCapture log;
  // NoOperation (127) may have any length.
  auto no_operation = [](size_t units) {
    X11WriteBuffer buffer;
    buffer.Write(uint8_t{127});
    buffer.Pad(3);
    buffer.Pad(4 * (units - 1));
    return buffer;
  };
  const size_t plain = connection_->setup().maximum_request_length - 1;
  for (size_t units : {plain, plain + 1, plain + 5000}) {
    X11WriteBuffer buffer = no_operation(units);
    auto sent = connection_->SendRequest(&buffer, "NoOperation", false, false);
    ASSERT_TRUE(sent) << units;
    // The server is still in step: a later reply arrives and matches.
    auto focus = connection_->GetInputFocus().Sync();
    EXPECT_TRUE(focus.reply) << units;
    EXPECT_FALSE(focus.error) << units;
  }
  EXPECT_EQ(log.Count("Cannot send request"), 0);

  const size_t too_long = connection_->extended_max_request_length();
  X11WriteBuffer buffer = no_operation(too_long);
  EXPECT_FALSE(connection_->SendRequest(&buffer, "NoOperation", false, false));
  EXPECT_EQ(log.Count("Cannot send request of length " +
                      std::to_string(4 * too_long)),
            1);
  EXPECT_TRUE(connection_->GetInputFocus().Sync().reply);
}

TEST_F(X11ConnectionTest, SequenceNumbersThatLibxcbTakesAreSkipped) {
  // After 65534 void requests in a row libxcb sends a request of its own to
  // keep its sequence numbers in step; the connection must skip that number.
  uint32_t previous = 0;
  int gaps = 0;
  for (int i = 0; i < 65540; ++i) {
    X11WriteBuffer buffer;
    buffer.Write(uint8_t{127});  // NoOperation
    buffer.Pad(3);
    auto sent = connection_->SendRequest(&buffer, "NoOperation", false, false);
    ASSERT_TRUE(sent);
    if (previous && sent->sequence != previous + 1) ++gaps;
    previous = sent->sequence;
  }
  EXPECT_EQ(gaps, 1);
  // Later answers still reach their own requests.
  auto destroy = connection_->DestroyWindow(kBadWindow);
  const uint32_t sequence = destroy.state()->sequence;
  auto error = destroy.Sync().error;
  ASSERT_TRUE(error);
  EXPECT_NE(error->ToString().find(".sequence = " +
                                   std::to_string(sequence & 0xFFFF) + ","),
            std::string::npos);
  EXPECT_TRUE(connection_->GetInputFocus().Sync().reply);
}

TEST(X11ConnectionWithoutDisplayTest, UnreachableDisplayFallsBack) {
  ScopedLogCapture log;
  X11Connection connection(":64999");
  EXPECT_FALSE(connection.Ready());
  EXPECT_EQ(connection.setup().roots.size(), 1u);
  EXPECT_EQ(connection.default_root(), 0u);
  for (const X11Extension* extension :
       {static_cast<const X11Extension*>(&connection.bigreq()),
        static_cast<const X11Extension*>(&connection.xkb()),
        static_cast<const X11Extension*>(&connection.xtest())}) {
    EXPECT_FALSE(extension->present());
    EXPECT_EQ(extension->major_opcode(), 0);
    EXPECT_EQ(extension->first_error(), 0);
  }
  EXPECT_EQ(connection.extended_max_request_length(), 0u);
  EXPECT_TRUE(connection.GetModifierMapping().empty());
  auto response = connection.GetModifierMapping().Sync();
  EXPECT_FALSE(response.reply);
  EXPECT_FALSE(response.error);
  EXPECT_TRUE(connection.xkb().UseExtension({1, 0}).empty());
  EXPECT_EQ(connection.GetAtom("_NET_WM_NAME"), 0u);
  EXPECT_EQ(connection.GetAtom("ZV_NOT_CACHED"), 0u);
  EXPECT_EQ(connection.KeycodeToKeysym(38, 0), kNoSymbol);
  EXPECT_EQ(log.Count("X connection error received."), 1);
  EXPECT_EQ(log.Count("kAtomsToCache"), 0);
}

X11Response<GetPropertyReply> PropertyValue(uint8_t format,
                                            const std::string& bytes) {
  X11Response<GetPropertyReply> response;
  response.reply = std::make_unique<GetPropertyReply>();
  response.reply->format = format;
  response.reply->value_len =
      format ? static_cast<uint32_t>(bytes.size() / (format / 8)) : 0;
  response.reply->value = std::make_shared<VectorBytes>(
      std::vector<uint8_t>(bytes.begin(), bytes.end()));
  return response;
}

TEST(X11ConnectionWithoutDisplayTest, RootPropertiesWithoutAServer) {
  X11Connection connection(":64999");
  // The root cache reported its atoms at once, with no value: a window
  // manager sync was started (it never completes) and no resources exist.
  ASSERT_NE(connection.wm_sync(), nullptr);
  EXPECT_FALSE(connection.synced_with_wm());
  EXPECT_EQ(connection.wm_check_properties(), nullptr);
  EXPECT_TRUE(connection.resources().empty());

  connection.OnRootPropertyChanged(
      kResourceManagerAtom,
      PropertyValue(8, "  Xft.dpi :\t96 \n*foo:bar baz\nXft.dpi: 120\n"));
  EXPECT_EQ(connection.resources(),
            (std::map<std::string, std::string>{{"*foo", "bar baz"},
                                                {"Xft.dpi", "120"}}));
  connection.OnRootPropertyChanged(kResourceManagerAtom,
                                   PropertyValue(32, std::string(8, 'x')));
  EXPECT_TRUE(connection.resources().empty());

  // The check atom is 0 here (no atoms on a broken connection); a value of
  // format 32 naming a window gets a cache for that window.
  const uint32_t check_window = 0x1234;
  WmSync* old_sync = connection.wm_sync();
  connection.OnRootPropertyChanged(
      connection.GetAtom("_NET_SUPPORTING_WM_CHECK"),
      PropertyValue(32, std::string(reinterpret_cast<const char*>(&check_window), 4)));
  EXPECT_NE(connection.wm_sync(), nullptr);
  EXPECT_NE(connection.wm_sync(), old_sync);
  EXPECT_NE(connection.wm_check_properties(), nullptr);
  const uint32_t no_window = 0;
  connection.OnRootPropertyChanged(
      connection.GetAtom("_NET_SUPPORTING_WM_CHECK"),
      PropertyValue(32, std::string(reinterpret_cast<const char*>(&no_window), 4)));
  EXPECT_EQ(connection.wm_check_properties(), nullptr);
}

TEST(X11ConnectionWithoutDisplayTest, ThreadConnectionWithoutDisplay) {
  base::ScopedEnvironmentVariable display("DISPLAY", nullptr);
  bool ready = true;
  bool same = false;
  char16_t text = 1;
  std::thread thread([&] {
    X11Connection* connection = X11Connection::Get();
    ready = connection->Ready();
    same = connection == X11Connection::Get();
    KeyEvent key;
    key.detail = 38;
    X11Event event(key, true);
    text = KeyEventToUnicode(event);
  });
  thread.join();
  EXPECT_FALSE(ready);
  EXPECT_TRUE(same);
  EXPECT_EQ(text, 0);
}

}  // namespace
}  // namespace x11
