// Our own decoders of uncompressed audio: the packet holds whole frames,
// interleaved or (for the planar forms) one channel's run after another.

#include <string.h>

#include "media/audio_decoder_internal.h"

namespace media {
namespace {

// G.711 A-law to 16-bit linear.
int16_t AlawToLinear(uint8_t a) {
  // A-law codes travel with their even bits inverted, and the XOR restores them. For 0x80 it gives
  // 0xD5: low bits 5 make t 80, segment 5 makes it (80 + 264) << 4 = 5504, and the set top bit
  // means positive.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    // Segment 0 has no implicit leading bit, so it gets just the half step that centres the value
    // in its interval; 0x108 below is that half step plus the leading bit.
    t += 8;
  } else {
    t += 0x108;
    if (segment > 1) t <<= segment - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// G.711 mu-law to 16-bit linear.
int16_t MulawToLinear(uint8_t u) {
  // Mu-law codes travel with all bits inverted. The bias 0x84 is added before the shift and taken
  // off after it, so 0xFF decodes to 0 and 0x00 to 132 - (252 << 7) = -32124. Unlike A-law, a set
  // top bit means negative here.
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

enum class Input { kAlaw, kMulaw, kU8, kS16, kS16be, kS24, kS24be, kS32, kF32 };

// How one codec's packets are laid out and what they decode to. The two widths differ only for
// A-law and mu-law, where 1 byte becomes 2.
struct PcmForm {
  Input input;
  bool planar;
  size_t in_width;  // bytes per sample in the packet
  uint8_t out_format;
  uint8_t out_width;
};

// An empty result doubles as the test for codecs that are not handled here, see IsPcmCodec.
std::optional<PcmForm> FormOf(AudioCodec codec) {
  switch (codec) {
    case kAudioCodecPcmAlaw: return PcmForm{Input::kAlaw, false, 1, kAudioSampleS16, 2};
    case kAudioCodecPcmMulaw: return PcmForm{Input::kMulaw, false, 1, kAudioSampleS16, 2};
    case kAudioCodecPcmU8: return PcmForm{Input::kU8, false, 1, kAudioSampleU8, 1};
    case kAudioCodecPcmU8Planar: return PcmForm{Input::kU8, true, 1, kAudioSampleU8, 1};
    case kAudioCodecPcmS16: return PcmForm{Input::kS16, false, 2, kAudioSampleS16, 2};
    case kAudioCodecPcmS16be: return PcmForm{Input::kS16be, false, 2, kAudioSampleS16, 2};
    case kAudioCodecPcmS16Planar: return PcmForm{Input::kS16, true, 2, kAudioSampleS16, 2};
    case kAudioCodecPcmS24: return PcmForm{Input::kS24, false, 3, kAudioSampleS24, 3};
    case kAudioCodecPcmS24be: return PcmForm{Input::kS24be, false, 3, kAudioSampleS24, 3};
    case kAudioCodecPcmS32: return PcmForm{Input::kS32, false, 4, kAudioSampleS32, 4};
    case kAudioCodecPcmS32Planar: return PcmForm{Input::kS32, true, 4, kAudioSampleS32, 4};
    case kAudioCodecPcmF32: return PcmForm{Input::kF32, false, 4, kAudioSampleF32, 4};
    case kAudioCodecPcmF32Planar: return PcmForm{Input::kF32, true, 4, kAudioSampleF32, 4};
    default: return std::nullopt;
  }
}

// Writes one input sample at `in` as the output sample at `out`.
void ConvertSample(Input input, const uint8_t* in, uint8_t* out) {
  switch (input) {
    case Input::kAlaw:
    case Input::kMulaw: {
      int16_t v = input == Input::kAlaw ? AlawToLinear(*in) : MulawToLinear(*in);
      // The low byte goes first, the same order that the big-endian cases below produce by
      // reversing their bytes.
      out[0] = static_cast<uint8_t>(v & 0xFF);
      out[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
      break;
    }
    case Input::kS16be:
      out[0] = in[1], out[1] = in[0];
      break;
    case Input::kS24be:
      out[0] = in[2], out[1] = in[1], out[2] = in[0];
      break;
    case Input::kU8:
      out[0] = in[0];
      break;
    case Input::kS16:
      memcpy(out, in, 2);
      break;
    case Input::kS24:
      memcpy(out, in, 3);
      break;
    case Input::kS32:
    case Input::kF32:
      memcpy(out, in, 4);
      break;
  }
}

class PcmDecoder : public PlatformAudioDecoder {
 public:
  PcmDecoder(PcmForm form, uint32_t channels, uint32_t sample_rate)
      : form_(form), channels_(channels), sample_rate_(sample_rate) {}

  std::optional<AudioFailure> Decode(const uint8_t* packet, size_t size,
                                     AudioBuffer* out) override {
    // Cannot be zero, because CreatePcmDecoder refuses layouts without channels. Stereo 24-bit
    // input gives 3 * 2 = 6, so a 24-byte packet holds 4 frames; an empty packet succeeds with 0
    // frames.
    size_t frame_bytes = form_.in_width * channels_;
    if (size % frame_bytes != 0) {
      return AudioFailure{kAudioErrorDecode,
                          "packet does not hold whole sample frames"};
    }
    size_t frames = size / frame_bytes;
    size_t out_bytes = frames * channels_ * form_.out_width;
    if (!byte_vec_reserve(&out->samples, out_bytes)) {
      return AudioFailure{kAudioErrorDecode, "out of memory"};
    }
    uint8_t* dst = out->samples.data;
    for (size_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels_; ++c) {
        // Output is interleaved whatever the input. With 2 channels and 4 frames, channel 1 of
        // frame 2 is read from index 1 * 4 + 2 = 6 when planar and from 2 * 2 + 1 = 5 when
        // interleaved.
        size_t index = form_.planar ? c * frames + f : f * channels_ + c;
        ConvertSample(form_.input, packet + index * form_.in_width, dst);
        dst += form_.out_width;
      }
    }
    out->samples.len = out_bytes;
    out->channels = channels_;
    out->frames = static_cast<uint32_t>(frames);
    out->sample_rate = sample_rate_;
    out->sample_format = form_.out_format;
    out->bytes_per_sample = form_.out_width;
    return std::nullopt;
  }

 private:
  PcmForm form_;
  uint32_t channels_;
  uint32_t sample_rate_;
};

}  // namespace

bool IsPcmCodec(AudioCodec codec) { return FormOf(codec).has_value(); }

std::unique_ptr<PlatformAudioDecoder> CreatePcmDecoder(
    const AudioStream& stream, AudioFailure* failure) {
  uint32_t channels = ChannelCount(stream.channel_layout);
  if (channels == 0) {
    *failure = {kAudioErrorBadConfig, "channel layout has no channels"};
    return nullptr;
  }
  // FormOf is dereferenced unchecked, so the codec must be one that IsPcmCodec accepts.
  return std::make_unique<PcmDecoder>(*FormOf(stream.codec), channels,
                                      stream.sample_rate);
}

}  // namespace media
