/*
 * Tests the audio decoder through its C entry points. Tests on literal bytes pin down codec names,
 * setup and decode errors, Vorbis header unpacking and the box functions. The fixture tests make
 * audio with ffmpeg, cut it into packets by fixed size or with ffprobe, decode them in order
 * through one decoder, and compare the samples with what ffmpeg, and for FLAC also flac, decodes
 * from the same files. They are skipped when a tool is missing.
 */
#include "media/audio_decoder.h"

#include <math.h>
#include <string.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/audio_decoder_internal.h"
#include "media/media_test_util.h"

namespace {

using media_test::Bytes;

constexpr uint32_t kStereo = 0x3;
// The channels carry different tones, so swapped or badly interleaved samples cannot match the
// reference. Their peaks stay below 1 (0.9, and 0.4 + 0.3 = 0.7), which avoids clipping in the
// integer formats.
constexpr char kSignal[] =
    "aevalsrc='0.9*sin(440*2*PI*t)|0.4*sin(1234*2*PI*t)+0.3*sin(97*2*PI*t)'";

// Owns one decoder for a test. After a failed setup `decoder` is null, which the drop in the
// destructor accepts. Copying is deleted because two copies would drop the same box.
struct Decoder {
  AudioDecoder* decoder = nullptr;
  AudioError error = {};
  explicit Decoder(const AudioDecoderConfig& config) {
    AudioDecoderResult r = init_audio_decoder(&config);
    decoder = r.decoder;
    error = r.error;
  }
  ~Decoder() { audio_decoder_drop(decoder); }
  Decoder(const Decoder&) = delete;

  // The packet's samples, or the error text.
  std::optional<Bytes> Decode(const Bytes& packet, std::string* error = nullptr,
                              AudioBuffer* shape = nullptr) {
    AudioDecodeResult r = audio_decoder_decode(decoder, packet.data(), packet.size());
    if (!r.buffer) {
      if (error) *error = r.error.message;
      return std::nullopt;
    }
    Bytes out(r.buffer->samples.data, r.buffer->samples.data + r.buffer->samples.len);
    if (shape) {
      *shape = *r.buffer;
      // The shallow copy shares the sample storage, so its vector is cleared before the drop would
      // leave it dangling.
      shape->samples = {};
    }
    audio_buffer_drop(r.buffer);
    return out;
  }
};

AudioDecoderConfig Config(AudioCodec codec, const Bytes& extra = {},
                          uint32_t layout = kStereo, uint32_t rate = 8000) {
  // extra_data points into `extra`, which must outlive the setup call. A temporary does so in
  // Decoder(Config(...)), since it lives to the end of that full expression. The PCM cases keep
  // the width of 2 even for codecs of other widths.
  return AudioDecoderConfig{codec, extra.data(), extra.size(), 2, rate, layout};
}

TEST(AudioDecoder, CodecNames) {
  char buffer[32];
  struct {
    AudioCodec codec;
    const char* name;
  } cases[] = {{0, "Unknown"},       {1, "Flac"},       {2, "Mp3"},
               {8, "PcmS16be"},      {15, "PcmU8Planar"}, {16, "Vorbis"},
               {17, "AudioCodec(17)"}, {4000000000u, "AudioCodec(4000000000)"}};
  for (const auto& c : cases) {
    EXPECT_EQ(strlen(c.name), audio_codec_name(c.codec, buffer, sizeof(buffer)));
    EXPECT_STREQ(c.name, buffer);
  }
  EXPECT_EQ(3u, audio_codec_name(2, buffer, 2));
  EXPECT_STREQ("M", buffer);
}

TEST(AudioDecoder, SetupErrors) {
  // The laced cases fail one step apart: {2, 255} never ends its first size, {2, 3, 4} has sizes
  // but no data, and {2, 3, 4, 1, 2, 3} claims 3 + 4 bytes with 3 left. Layout bit 26 is masked
  // off at setup, leaving layout 0.
  struct Case {
    AudioCodec codec;
    Bytes extra;
    uint32_t layout;
    int32_t kind;
    const char* message;  // null: any text from the platform decoder
  } cases[] = {
      {0, {}, kStereo, kAudioErrorUnsupportedCodec, "Unknown codec provided"},
      {17, {}, kStereo, kAudioErrorUnsupportedCodec,
       "Unsupported codec value AudioCodec(17) provided"},
      {kAudioCodecVorbis, {2, 255}, kStereo, kAudioErrorBadExtraData,
       "failed to unpack xiph vorbis extradata: truncated length lacing"},
      {kAudioCodecVorbis, {2, 3, 4}, kStereo, kAudioErrorBadExtraData,
       "failed to unpack xiph vorbis extradata: no data remains after reading lacing"},
      {kAudioCodecVorbis, {2, 3, 4, 1, 2, 3}, kStereo, kAudioErrorBadExtraData,
       "failed to unpack xiph vorbis extradata: header lengths exceed buffer size"},
      // Not laced at all: handed on unchanged, and the platform refuses it.
      {kAudioCodecVorbis, {1, 3, 4, 1, 2, 3, 4, 5}, kStereo, kAudioErrorDecoderSetup, nullptr},
      {kAudioCodecVorbis, {}, kStereo, kAudioErrorDecoderSetup, nullptr},
      {kAudioCodecPcmS16, {}, 0, kAudioErrorBadConfig, "channel layout has no channels"},
      {kAudioCodecPcmS16, {}, 1u << 26, kAudioErrorBadConfig, "channel layout has no channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    Decoder d(Config(c.codec, c.extra, c.layout));
    EXPECT_EQ(nullptr, d.decoder);
    EXPECT_EQ(c.kind, d.error.kind);
    if (c.message) {
      EXPECT_STREQ(c.message, d.error.message);
    } else {
      // 16 is the length of the compared prefix. Any other text shows that PrepareVorbis let the
      // data through and the decoder's setup refused it.
      EXPECT_NE(0, strncmp(d.error.message, "failed to unpack", 16)) << d.error.message;
      EXPECT_NE('\0', d.error.message[0]);
    }
  }
}

TEST(AudioDecoder, UnpackingVorbisHeaders) {
  // The first byte is the header count less one, so 1 is reported as 2 headers. {2, 1} ends before
  // its second size; {2, 2, 1, 'a', 'b'} needs 3 bytes and has 2.
  struct Case {
    Bytes data;
    const char* error;
  } cases[] = {
      {{}, "extradata is empty"},
      {{1, 1, 1, 'a', 'b', 'c'}, "expected 3 headers but found 2"},
      {{0, 1}, "expected 3 headers but found 1"},
      {{2, 255, 255, 255}, "truncated length lacing"},
      {{2, 1}, "truncated length lacing"},
      {{2, 1, 1}, "no data remains after reading lacing"},
      {{2, 2, 1, 'a', 'b'}, "header lengths exceed buffer size"},
  };
  for (const Case& c : cases) {
    media::VorbisHeaders headers;
    std::string error;
    EXPECT_FALSE(media::UnpackXiphVorbisHeaders(c.data, &headers, &error));
    EXPECT_EQ(c.error, error);
  }
  // Sizes laced over 255, the comment header dropped.
  Bytes data = {2, 255, 45, 2};
  // The identification header takes 255 + 45 = 300 bytes, the comment header the 2 bytes 'c', and
  // the setup header the remaining 5, 6, 7, for which no size is laced.
  for (int i = 0; i < 300; ++i) data.push_back(1);
  data.insert(data.end(), {'c', 'c', 5, 6, 7});
  media::VorbisHeaders headers;
  std::string error;
  ASSERT_TRUE(media::UnpackXiphVorbisHeaders(data, &headers, &error)) << error;
  EXPECT_EQ(300u, headers.identification_size);
  Bytes expected(300, 1);
  expected.insert(expected.end(), {5, 6, 7});
  EXPECT_EQ(expected, headers.identification_and_setup);
}

TEST(AudioDecoder, DecodeErrors) {
  std::string error;
  // A box fresh from allocation has no decoder inside, which decode reports like a null box.
  // Dealloc is enough to free it.
  AudioDecoder* empty = audio_decoder_alloc();
  AudioDecodeResult r = audio_decoder_decode(empty, nullptr, 0);
  EXPECT_EQ(nullptr, r.buffer);
  EXPECT_EQ(kAudioErrorInvalidState, r.error.kind);
  EXPECT_STREQ("invalid decoder state", r.error.message);
  audio_decoder_dealloc(empty);
  r = audio_decoder_decode(nullptr, nullptr, 0);
  EXPECT_STREQ("invalid decoder state", r.error.message);

  Decoder pcm(Config(kAudioCodecPcmS24));
  ASSERT_TRUE(pcm.decoder);
  // A stereo frame of 24-bit samples takes 6 bytes, so 7 leave one over. The empty packet after it
  // is no error: it holds zero whole frames.
  EXPECT_FALSE(pcm.Decode(Bytes(7), &error));
  EXPECT_EQ("packet does not hold whole sample frames", error);
  std::optional<Bytes> none = pcm.Decode({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The platform decoder's own refusals come back as errors.
  Bytes streaminfo_cut = {0x10, 0x00};
  // A STREAMINFO block has 34 bytes; these two cannot set up a decoder.
  Decoder flac(Config(kAudioCodecFlac, streaminfo_cut, kStereo, 44100));
  EXPECT_EQ(nullptr, flac.decoder);
  EXPECT_EQ(kAudioErrorDecoderSetup, flac.error.kind);
  Decoder mp3(Config(kAudioCodecMp3, {}, kStereo, 44100));
  ASSERT_TRUE(mp3.decoder) << mp3.error.message;
  Bytes garbage = {0xFF, 0xFB, 0x90, 0x64};
  garbage.resize(40, 0x5A);
  EXPECT_FALSE(mp3.Decode(garbage, &error));
  EXPECT_FALSE(error.empty());
}

TEST(AudioDecoder, Boxes) {
  AudioBuffer* buffer = audio_buffer_alloc();
  EXPECT_EQ(0u, buffer->samples.len);
  ASSERT_TRUE(byte_vec_reserve(&buffer->samples, 100));
  audio_buffer_drop(buffer);
  audio_buffer_dealloc(audio_buffer_alloc());
  audio_decoder_drop(audio_decoder_alloc());
  audio_decoder_drop(nullptr);
  audio_buffer_drop(nullptr);
}

// --- Fixtures made by the command-line tools ---

bool HaveTools(std::initializer_list<const char*> tools, std::string* missing) {
  for (const char* tool : tools) {
    if (!media_test::HaveTool(tool)) {
      *missing = tool;
      return false;
    }
  }
  return true;
}

// Reads the hex dump lines that follow `at` ("00000000: 0102 ...  ascii").
Bytes ReadHexDump(std::istream& in) {
  // A full line shows 16 bytes as 32 digits and 8 spaces, so 40 characters end just before the
  // ASCII column. A shorter last line relies on being padded to the same width.
  static const std::regex kLine("^[0-9a-f]{8}: (.{1,40})");
  Bytes out;
  std::string line;
  std::smatch m;
  // Peeking leaves a line that starts with '[' for the caller, as it opens or closes a section.
  // Any other line that is not a dump line ends the dump too, but is consumed.
  while (in.peek() != EOF && in.peek() != '[' && std::getline(in, line)) {
    if (!std::regex_search(line, m, kLine)) break;
    std::string hex = m[1];
    std::string digits;
    for (char c : hex) {
      if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
      out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
  }
  return out;
}

struct Probed {
  Bytes extra_data;
  std::vector<Bytes> packets;
  std::vector<long> durations;  // in samples, by the stream's time base
};

// The decoder takes bare packets, so ffprobe does the demuxing, in one run for the extra data and
// one for the packets. Null when either run fails.
std::optional<Probed> Probe(const std::string& path) {
  Probed p;
  std::optional<std::string> streams = media_test::Run(
      "ffprobe -v error -select_streams a:0 -show_streams -show_data " + path);
  std::optional<std::string> packets = media_test::Run(
      "ffprobe -v error -select_streams a:0 -show_packets -show_data " + path);
  if (!streams || !packets) return std::nullopt;
  std::istringstream s(*streams);
  std::string line;
  while (std::getline(s, line)) {
    if (line == "extradata=") p.extra_data = ReadHexDump(s);
  }
  std::istringstream k(*packets);
  while (std::getline(k, line)) {
    if (line == "data=") p.packets.push_back(ReadHexDump(k));
    // Skips the 9 characters of the key. The '=' in the prefix keeps duration_time out, and a
    // value that is no number becomes 0.
    if (line.rfind("duration=", 0) == 0) p.durations.push_back(atol(line.c_str() + 9));
  }
  return p;
}

Bytes Slice(const Bytes& all, size_t at, size_t n) {
  // Needed before the iterator arithmetic, which must not pass the end. A slice that starts inside
  // is cut short: 4 bytes wanted at 8 of 10 give 2.
  if (at >= all.size()) return {};
  return Bytes(all.begin() + at, all.begin() + std::min(all.size(), at + n));
}

// Turns interleaved samples of `width` bytes into one channel's run after
// another, as the planar forms carry them.
Bytes Deinterleave(const Bytes& in, size_t channels, size_t width) {
  size_t frames = in.size() / (channels * width);
  Bytes out(in.size());
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < channels; ++c) {
      // With 2 channels, 2 frames and 2-byte samples, L0 R0 L1 R1 becomes L0 L1 R0 R1: for f = 1,
      // c = 0, bytes 4 and 5 move to 2 and 3.
      memcpy(&out[(c * frames + f) * width], &in[(f * channels + c) * width], width);
    }
  }
  return out;
}

class AudioFixtures : public testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!HaveTools({"ffmpeg", "ffprobe"}, &missing)) GTEST_SKIP() << missing << " is missing";
    ASSERT_TRUE(dir_.ok());
  }
  // Runs ffmpeg quietly; arguments as for the shell.
  bool Ffmpeg(const std::string& args) {
    // -y overwrites existing files, which the tests that reuse a name in a loop depend on;
    // -nostdin keeps ffmpeg from waiting for input.
    return media_test::Run("ffmpeg -nostdin -v error -y " + args).has_value();
  }
  std::string Source(int rate, double seconds) {
    return std::string("-f lavfi -i \"") + kSignal + ":s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "\"";
  }
  media_test::ScratchDir dir_;
};

TEST_F(AudioFixtures, PcmMatchesFfmpeg) {
  struct Case {
    AudioCodec codec;
    const char* format;     // the packet bytes, as ffmpeg names the format
    const char* reference;  // ffmpeg's own decode of them
    size_t width, out_width;
    bool planar;
    uint8_t sample_format;
  } cases[] = {
      {kAudioCodecPcmAlaw, "alaw", "s16le", 1, 2, false, kAudioSampleS16},
      {kAudioCodecPcmMulaw, "mulaw", "s16le", 1, 2, false, kAudioSampleS16},
      {kAudioCodecPcmU8, "u8", "u8", 1, 1, false, kAudioSampleU8},
      {kAudioCodecPcmU8Planar, "u8", "u8", 1, 1, true, kAudioSampleU8},
      {kAudioCodecPcmS16, "s16le", "s16le", 2, 2, false, kAudioSampleS16},
      {kAudioCodecPcmS16be, "s16be", "s16le", 2, 2, false, kAudioSampleS16},
      {kAudioCodecPcmS16Planar, "s16le", "s16le", 2, 2, true, kAudioSampleS16},
      {kAudioCodecPcmS24, "s24le", "s24le", 3, 3, false, kAudioSampleS24},
      {kAudioCodecPcmS24be, "s24be", "s24le", 3, 3, false, kAudioSampleS24},
      {kAudioCodecPcmS32, "s32le", "s32le", 4, 4, false, kAudioSampleS32},
      {kAudioCodecPcmS32Planar, "s32le", "s32le", 4, 4, true, kAudioSampleS32},
      {kAudioCodecPcmF32, "f32le", "f32le", 4, 4, false, kAudioSampleF32},
      {kAudioCodecPcmF32Planar, "f32le", "f32le", 4, 4, true, kAudioSampleF32},
  };
  constexpr size_t kChannels = 2, kFramesPerPacket = 100;
  // Two ffmpeg runs for all cases: one writes the packet bytes of every
  // format, the other decodes each of them to its reference.
  std::string encode = Source(8000, 0.1), decode, maps;
  int input = 0;
  std::set<std::string> formats;
  for (const Case& c : cases) {
    // Planar cases share the raw file of their interleaved form. Skipping the repeat also keeps
    // `input` equal to the position of the file among the -i arguments, which -map counts from 0.
    if (!formats.insert(c.format).second) continue;
    std::string raw = dir_.File(std::string(c.format) + ".raw");
    std::string ref = dir_.File(std::string(c.format) + ".ref");
    encode += std::string(" -c:a pcm_") + c.format + " -f " + c.format + " " + raw;
    decode += std::string(" -f ") + c.format + " -ar 8000 -ac 2 -i " + raw;
    maps += " -map " + std::to_string(input++) + " -c:a pcm_" + c.reference +
            " -f " + c.reference + " " + ref;
  }
  ASSERT_TRUE(Ffmpeg(encode));
  ASSERT_TRUE(Ffmpeg(decode + maps));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + std::string(c.planar ? " planar" : ""));
    Bytes input = media_test::ReadFile(dir_.File(std::string(c.format) + ".raw"));
    Bytes expected = media_test::ReadFile(dir_.File(std::string(c.format) + ".ref"));
    ASSERT_EQ(input.size() / c.width, expected.size() / c.out_width);
    ASSERT_GT(input.size(), 0u);

    Decoder d(Config(c.codec));
    ASSERT_TRUE(d.decoder) << d.error.message;
    size_t in_packet = kFramesPerPacket * kChannels * c.width;
    size_t out_packet = kFramesPerPacket * kChannels * c.out_width;
    for (size_t i = 0; i * in_packet < input.size(); ++i) {
      Bytes packet = Slice(input, i * in_packet, in_packet);
      // Each packet is rearranged by itself, since planar data holds one channel's run after
      // another within a packet. The expected bytes stay interleaved, as the decoder's output
      // does.
      if (c.planar) packet = Deinterleave(packet, kChannels, c.width);
      AudioBuffer shape;
      std::optional<Bytes> samples = d.Decode(packet, nullptr, &shape);
      ASSERT_TRUE(samples);
      ASSERT_EQ(Slice(expected, i * out_packet, out_packet), *samples) << "packet " << i;
      EXPECT_EQ(kChannels, shape.channels);
      EXPECT_EQ(packet.size() / (kChannels * c.width), shape.frames);
      EXPECT_EQ(c.sample_format, shape.sample_format);
      EXPECT_EQ(c.out_width, shape.bytes_per_sample);
    }
  }
}

// Decodes every probed packet and checks each packet's frame count against
// the container's duration; returns the samples of all packets.
Bytes DecodeProbed(Decoder& d, const Probed& probed, size_t frame_bytes,
                   bool check_durations) {
  Bytes all;
  for (size_t i = 0; i < probed.packets.size(); ++i) {
    std::string error;
    std::optional<Bytes> samples = d.Decode(probed.packets[i], &error);
    EXPECT_TRUE(samples) << "packet " << i << ": " << error;
    // Decoding stops at the first failed packet. The check above is an EXPECT because a gtest
    // ASSERT needs a function that returns void.
    if (!samples) return all;
    if (check_durations && i < probed.durations.size()) {
      EXPECT_EQ(probed.durations[i], static_cast<long>(samples->size() / frame_bytes))
          << "packet " << i;
    }
    all.insert(all.end(), samples->begin(), samples->end());
  }
  return all;
}

TEST_F(AudioFixtures, FlacMatchesFlacAndFfmpeg) {
  std::string missing;
  if (!HaveTools({"flac"}, &missing)) GTEST_SKIP() << missing << " is missing";
  for (int bits : {16, 24}) {
    SCOPED_TRACE(bits);
    std::string wav = dir_.File("src.wav"), flac = dir_.File("x.flac");
    std::string pcm = bits == 16 ? "s16le" : "s24le";
    ASSERT_TRUE(Ffmpeg(Source(44100, 0.3) + " -fflags +bitexact -c:a pcm_" + pcm + " " + wav));
    ASSERT_TRUE(media_test::Run("flac -s -f -o " + flac + " " + wav));
    std::optional<Probed> probed = Probe(flac);
    ASSERT_TRUE(probed);
    // Holds only for 34 bytes or more, the size of a STREAMINFO block: 40 gives 34 + 6 = 40, but
    // 20 gives 34 and fails.
    ASSERT_EQ(34u + (probed->extra_data.size() > 34 ? probed->extra_data.size() - 34 : 0),
              probed->extra_data.size());
    ASSERT_GT(probed->packets.size(), 1u);

    std::string by_flac = dir_.File("flac.raw"), by_ffmpeg = dir_.File("ffmpeg.raw");
    ASSERT_TRUE(media_test::Run("flac -s -d -f --force-raw-format --endian=little"
                                " --sign=signed -o " + by_flac + " " + flac));
    ASSERT_TRUE(Ffmpeg("-i " + flac + " -c:a pcm_" + pcm + " -f " + pcm + " " + by_ffmpeg));

    AudioDecoderConfig config = Config(kAudioCodecFlac, probed->extra_data, kStereo, 44100);
    // Config sets 2, which fits only the 16-bit round; 24 bits need 3.
    config.bytes_per_sample = static_cast<uint8_t>(bits / 8);
    Decoder d(config);
    ASSERT_TRUE(d.decoder) << d.error.message;
    Bytes all = DecodeProbed(d, *probed, 2 * bits / 8, true);
    EXPECT_EQ(media_test::ReadFile(by_flac), all);
    EXPECT_EQ(media_test::ReadFile(by_ffmpeg), all);
    // 0.3 seconds are 13230 frames, so 52920 bytes at 16 bits and 79380 at 24.
    EXPECT_EQ(2u * 44100 * 3 / 10 * bits / 8, all.size());
  }
}

std::vector<float> Floats(const Bytes& b) {
  std::vector<float> out(b.size() / 4);
  // Copying avoids reading floats through a byte pointer that may not be aligned for them.
  memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}

// Lossy streams: ffmpeg's decode of the file may trim the stream's ends, so
// the comparison runs over what both produced, which must be nearly all.
void ExpectCloseToReference(const Bytes& ours, const Bytes& reference,
                            size_t slack_frames) {
  std::vector<float> a = Floats(ours), b = Floats(reference);
  constexpr size_t kChannels = 2;
  // The slack runs one way: our output may be longer by that many frames, never shorter. Samples
  // are compared from index 0, so a surplus is accepted only at the tail, and the third check
  // keeps the compared part longer than the slack.
  ASSERT_LE(b.size(), a.size());
  ASSERT_LE(a.size(), b.size() + kChannels * slack_frames);
  ASSERT_GT(b.size(), kChannels * slack_frames);
  double worst = 0;
  for (size_t i = 0; i < b.size(); ++i) worst = std::max(worst, fabs(double{a[i]} - b[i]));
  // Both use the same decoder; only float rounding may differ.
  EXPECT_LE(worst, 1e-6);
}

TEST_F(AudioFixtures, Mp3AndVorbisMatchFfmpeg) {
  // -write_xing 0 leaves out the Xing header frame, which holds no audio. The MP3 slack of 1152 is
  // one MPEG-1 Layer III frame.
  struct Case {
    AudioCodec codec;
    const char* encode;
    const char* file;
    size_t slack_frames;
  } cases[] = {
      {kAudioCodecMp3, "-c:a libmp3lame -b:a 128k -write_xing 0", "x.mp3", 1152},
      {kAudioCodecVorbis, "-c:a libvorbis -q:a 3", "x.ogg", 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string file = dir_.File(c.file), ref = dir_.File("ref.raw");
    ASSERT_TRUE(Ffmpeg(Source(44100, 0.3) + " " + c.encode + " " + file));
    ASSERT_TRUE(Ffmpeg("-i " + file + " -f f32le " + ref));
    std::optional<Probed> probed = Probe(file);
    ASSERT_TRUE(probed);
    // ffprobe gives Vorbis extra data as three laced headers, so this also runs the unpacking in
    // PrepareVorbis on real headers.
    Decoder d(Config(c.codec, probed->extra_data, kStereo, 44100));
    ASSERT_TRUE(d.decoder) << d.error.message;
    // Durations are not checked, because the first Vorbis audio packet only primes the overlap and
    // gives no samples.
    Bytes all = DecodeProbed(d, *probed, 8, false);
    ExpectCloseToReference(all, media_test::ReadFile(ref), c.slack_frames);
  }
}

}  // namespace
