/*
 * Checks DomKeyToString and the two functions that build keys from characters. Names are listed
 * per group in index order, so a key's expected value follows from its position in the text and no
 * numbers need to be written beside the names. The first test walks those groups and the five
 * named character keys, and the second covers dead keys, plain characters and values that give no
 * text.
 */
#include "keycodes/dom_key.h"

#include <cstdint>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace keycodes {
namespace {

// Each named-key group's names in index order from 1; "-" marks an index
// without a key.
constexpr struct {
  // Goes into bits 8 and up of the key value: group 0x03 covers the values from 0x200300.
  uint32_t group;
  // Position matters: inserting or removing a word shifts the expected value of each later name in
  // the group, so a gap has to be kept as "-".
  const char* names;
} kGroups[] = {
    {0x00, "Unidentified"},
    {0x01, "Accel Alt AltGraph CapsLock Control Fn FnLock Hyper Meta NumLock - "
           "ScrollLock Shift Super Symbol SymbolLock ShiftLevel5 .AltGraphLatch"},
    {0x03, "ArrowDown ArrowLeft ArrowRight ArrowUp End Home PageDown PageUp"},
    {0x04, "Clear Copy CrSel Cut EraseEof ExSel Insert Paste Redo Undo"},
    {0x05, "Accept Again Attn Cancel ContextMenu Execute Find Help Pause Play "
           "Props Select ZoomIn ZoomOut"},
    {0x06, "BrightnessDown BrightnessUp Camera Eject LogOff Power PowerOff "
           "PrintScreen Hibernate Standby WakeUp"},
    {0x07, "AllCandidates Alphanumeric CodeInput Compose Convert FinalMode "
           "GroupFirst GroupLast GroupNext GroupPrevious ModeChange "
           "NextCandidate NonConvert PreviousCandidate Process SingleCandidate "
           "HangulMode HanjaMode JunjaMode Eisu Hankaku Hiragana "
           "HiraganaKatakana KanaMode KanjiMode Katakana Romaji Zenkaku "
           "ZenkakuHankaku"},
    {0x08, "F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 F13 F14 F15 F16 F17 F18 "
           "F19 F20 F21 F22 F23 F24"},
    {0x09, "Soft1 Soft2 Soft3 Soft4 Soft5 Soft6 Soft7 Soft8"},
    {0x0A, "Close MailForward MailReply MailSend MediaPlayPause - MediaStop "
           "MediaTrackNext MediaTrackPrevious New Open Print Save SpellCheck "
           "AudioVolumeDown AudioVolumeUp AudioVolumeMute"},
    {0x0B, "LaunchApplication2 LaunchCalendar LaunchMail LaunchMediaPlayer "
           "LaunchMusicPlayer LaunchApplication1 LaunchScreenSaver "
           "LaunchSpreadsheet LaunchWebBrowser LaunchWebCam "
           "LaunchWordProcessor LaunchContacts LaunchPhone LaunchAssistant "
           "LaunchControlPanel"},
    {0x0C, "BrowserBack BrowserFavorites BrowserForward BrowserHome "
           "BrowserRefresh BrowserSearch BrowserStop"},
    {0x0D, "AudioBalanceLeft AudioBalanceRight AudioBassBoostDown "
           "AudioBassBoostUp AudioFaderFront AudioFaderRear "
           "AudioSurroundModeNext AVRInput AVRPower ChannelDown ChannelUp "
           "ColorF0Red ColorF1Green ColorF2Yellow ColorF3Blue ColorF4Grey "
           "ColorF5Brown ClosedCaptionToggle Dimmer DisplaySwap Exit "
           "FavoriteClear0 FavoriteClear1 FavoriteClear2 FavoriteClear3 "
           "FavoriteRecall0 FavoriteRecall1 FavoriteRecall2 FavoriteRecall3 "
           "FavoriteStore0 FavoriteStore1 FavoriteStore2 FavoriteStore3 Guide "
           "GuideNextDay GuidePreviousDay Info InstantReplay Link ListProgram "
           "LiveContent Lock MediaApps MediaFastForward MediaLast MediaPause "
           "MediaPlay MediaRecord MediaRewind MediaSkip NextFavoriteChannel "
           "NextUserProfile OnDemand PinPDown PinPMove PinPToggle PinPUp "
           "PlaySpeedDown PlaySpeedReset PlaySpeedUp RandomToggle RcLowBattery "
           "RecordSpeedNext RfBypass ScanChannelsToggle ScreenModeNext "
           "Settings SplitScreenToggle STBInput STBPower Subtitle Teletext TV "
           "TVInput TVPower VideoModeNext Wink ZoomToggle DVR MediaAudioTrack "
           "MediaSkipBackward MediaSkipForward MediaStepBackward "
           "MediaStepForward MediaTopMenu NavigateIn NavigateNext NavigateOut "
           "NavigatePrevious Pairing MediaClose"},
    {0x0E, "- AudioBassBoostToggle - AudioTrebleDown AudioTrebleUp "
           "MicrophoneToggle MicrophoneVolumeDown MicrophoneVolumeUp "
           "MicrophoneVolumeMute"},
    {0x0F, "SpeechCorrectionList SpeechInputToggle"},
    {0x10, "AppSwitch Call CameraFocus EndCall GoBack GoHome HeadsetHook "
           "LastNumberRedial Notification MannerMode VoiceDial"},
    {0x11, "TV3DMode TVAntennaCable TVAudioDescription "
           "TVAudioDescriptionMixDown TVAudioDescriptionMixUp TVContentsMenu "
           "TVDataService TVInputComponent1 TVInputComponent2 "
           "TVInputComposite1 TVInputComposite2 TVInputHDMI1 TVInputHDMI2 "
           "TVInputHDMI3 TVInputHDMI4 TVInputVGA1 TVMediaContext TVNetwork "
           "TVNumberEntry TVRadioService TVSatellite TVSatelliteBS "
           "TVSatelliteCS TVSatelliteToggle TVTerrestrialAnalog "
           "TVTerrestrialDigital TVTimer"},
    {0x12, "Key11 Key12"},
};

// Takes raw numbers so that the tests can also ask for values that no enumerator has.
std::string Name(uint32_t value) {
  return DomKeyToString(static_cast<DomKey>(value));
}

TEST(DomKeyToStringTest, EveryNamedKey) {
  // Counts real names only, leaving out the "-" gaps, for the total checked at the end.
  int rows = 0;
  for (const auto& group : kGroups) {
    std::istringstream names(group.names);
    std::string name;
    // Declared outside the loop because the check after it needs the index that follows the last
    // name.
    uint32_t index = 1;
    for (; names >> name; ++index) {
      // ArrowDown, the first name of group 0x03, becomes 0x200000 + 0x300 + 1 = 0x200301.
      const uint32_t value = 0x200000 + group.group * 0x100 + index;
      // A gap must give an empty string, not the name of the next key in the table.
      EXPECT_EQ(Name(value), name == "-" ? "" : name) << std::hex << value;
      if (name != "-") ++rows;
    }
    // The index after the group's last name has no key.
    EXPECT_EQ(Name(0x200000 + group.group * 0x100 + index), "");
  }
  // These are of the character kind, 0x400000 plus the code point, yet must give a name and not a
  // control character. The first element spells out std::pair so that the type of the list can be
  // deduced; the other rows convert to it.
  for (auto [value, name] : {std::pair{0x400008u, "Backspace"},
                             {0x400009u, "Tab"},
                             {0x40000Du, "Enter"},
                             {0x40001Bu, "Escape"},
                             {0x40007Fu, "Delete"}}) {
    EXPECT_EQ(Name(value), name);
    ++rows;
  }
  // The total includes the five character keys, so the groups contribute 300 names.
  EXPECT_EQ(rows, 305);
  // Ties the enumerators to the same numbering: Shift is the 13th entry of group 0x01, counting
  // the gap at 11, hence 0x20010D.
  EXPECT_EQ(static_cast<uint32_t>(DomKey::kShift), 0x20010Du);
  EXPECT_EQ(static_cast<uint32_t>(DomKey::kArrowDown), 0x200301u);
  EXPECT_EQ(static_cast<uint32_t>(DomKey::kF5), 0x200805u);
}

TEST(DomKeyToStringTest, CharactersDeadKeysAndNothing) {
  EXPECT_EQ(Name(0x600301), "Dead");
  // The kind bits alone decide: 0x60 is a spacing grave accent and not a combining character, and
  // the result is still "Dead".
  EXPECT_EQ(Name(0x600060), "Dead");
  EXPECT_EQ(Name(0x400041), "A");
  EXPECT_EQ(Name(0x400061), "a");
  // U+20AC needs three UTF-8 bytes, and U+1F600 on the next line needs four, which checks code
  // points on both sides of the 16-bit limit.
  EXPECT_EQ(Name(0x4020AC), "\xE2\x82\xAC");
  EXPECT_EQ(Name(0x41F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Name(0x40000D), "Enter");
  // This is the gap at index 11 of group 0x01, between NumLock and ScrollLock.
  EXPECT_EQ(Name(0x20010B), "");
  // Of the named kind, but group 0x02 has no names at all, so neither the table nor the character
  // branch applies.
  EXPECT_EQ(Name(0x200200), "");
  EXPECT_EQ(Name(0), "");
  // The builders only add the kind bits: 0x400000 | 0x61 for the character, 0x600000 | 0x301 for
  // the dead key.
  EXPECT_EQ(DomKeyFromCharacter(U'a'), static_cast<DomKey>(0x400061));
  EXPECT_EQ(DomKeyFromDeadCharacter(0x301), static_cast<DomKey>(0x600301));
}

}  // namespace
}  // namespace keycodes
