// MP3, FLAC and Vorbis through the platform's codec library.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <string.h>

#include "media/audio_decoder_internal.h"

namespace media {
namespace {

std::string LibraryError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // For a code it does not know, the library still writes a generic text, so the message is not
  // empty.
  av_strerror(code, text, sizeof(text));
  return text;
}

// Writes a run of 255s and then a byte below 255 that ends the number. 600 becomes 255, 255, 90. A
// multiple of 255 needs a closing zero, so 255 becomes 255, 0, and 0 is a single zero.
void AppendLacing(std::vector<uint8_t>* out, size_t value) {
  for (; value >= 255; value -= 255) out->push_back(255);
  out->push_back(static_cast<uint8_t>(value));
}

// The library reads Vorbis headers only as three laced headers, so the
// identification and setup headers are laced again around an empty comment
// header, which it never looks into.
std::vector<uint8_t> RelaceVorbisHeaders(const std::vector<uint8_t>& headers,
                                         size_t identification_size) {
  // The first byte is the number of headers less one. Just the first two sizes are written, as the
  // third header takes what remains. With a 30-byte identification header the result starts 02 1E
  // 00. `headers` must hold the identification header directly followed by the setup header.
  std::vector<uint8_t> out = {2};
  AppendLacing(&out, identification_size);
  AppendLacing(&out, 0);
  out.insert(out.end(), headers.begin(), headers.end());
  return out;
}

// The library's free functions take the address of a pointer and null it; here that is the
// deleter's own copy.
struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Output width of a decoded sample format, or 0 when no interleaving rule
// covers it. 32-bit integers carrying 24 significant bits are packed.
struct OutputForm {
  uint8_t format;
  uint8_t width;
};

// Packed and planar variants share a form, because Append interleaves both.
std::optional<OutputForm> OutputFormOf(AVSampleFormat format, int raw_bits) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return OutputForm{kAudioSampleU8, 1};
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      return OutputForm{kAudioSampleS16, 2};
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      // raw_bits matters for 32-bit samples alone; a value other than 24, such as 0 for unknown,
      // keeps all four bytes.
      return raw_bits == 24 ? OutputForm{kAudioSampleS24, 3}
                            : OutputForm{kAudioSampleS32, 4};
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      return OutputForm{kAudioSampleF32, 4};
    default:
      return std::nullopt;
  }
}

// Decodes one packet at a time: Decode sends it, then takes out frames until the library has no
// more, and Append adds each to the caller's buffer. The packet and frame objects are reused
// between calls.
class LibraryDecoder : public PlatformAudioDecoder {
 public:
  explicit LibraryDecoder(std::unique_ptr<AVCodecContext, ContextFree> context)
      : context_(std::move(context)),
        packet_(av_packet_alloc()),
        frame_(av_frame_alloc()) {}

  std::optional<AudioFailure> Decode(const uint8_t* data, size_t size,
                                     AudioBuffer* out) override {
    // Checked before the cast to int, with room for the padding that av_new_packet adds to the
    // size.
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
      return AudioFailure{kAudioErrorDecode, "packet too large"};
    }
    int rc = av_new_packet(packet_.get(), static_cast<int>(size));
    if (rc < 0) return AudioFailure{kAudioErrorDecode, LibraryError(rc)};
    if (size) memcpy(packet_->data, data, size);
    rc = avcodec_send_packet(context_.get(), packet_.get());
    // The library holds its own reference to what it needs, so ours is dropped before the result
    // is tested, on success and failure alike.
    av_packet_unref(packet_.get());
    if (rc < 0) return AudioFailure{kAudioErrorDecode, LibraryError(rc)};
    for (;;) {
      rc = avcodec_receive_frame(context_.get(), frame_.get());
      // Normal ends: the decoder wants more input or is finished. A packet may thus yield no
      // frames and still succeed.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc < 0) return AudioFailure{kAudioErrorDecode, LibraryError(rc)};
      std::optional<AudioFailure> failure = Append(out);
      av_frame_unref(frame_.get());
      if (failure) return failure;
    }
  }

 private:
  // Interleaves one decoded frame onto the end of `out`.
  std::optional<AudioFailure> Append(AudioBuffer* out) {
    AVSampleFormat format = static_cast<AVSampleFormat>(frame_->format);
    std::optional<OutputForm> form =
        OutputFormOf(format, context_->bits_per_raw_sample);
    if (!form) return AudioFailure{kAudioErrorUnsupportedFormat, "unsupported format"};
    uint32_t channels = static_cast<uint32_t>(frame_->ch_layout.nb_channels);
    // One buffer has one format and channel count, taken from its first frame, so a later frame
    // that differs cannot be added.
    if (out->frames > 0 && (channels != out->channels ||
                            form->format != out->sample_format)) {
      return AudioFailure{kAudioErrorDecode, "stream changed within a packet"};
    }
    size_t frames = static_cast<size_t>(frame_->nb_samples);
    size_t in_width = static_cast<size_t>(av_get_bytes_per_sample(format));
    bool planar = av_sample_fmt_is_planar(format);
    size_t bytes = frames * channels * form->width;
    if (!byte_vec_reserve(&out->samples, bytes)) {
      return AudioFailure{kAudioErrorDecode, "out of memory"};
    }
    // Taken after the reserve, since growing can move the storage.
    uint8_t* dst = out->samples.data + out->samples.len;
    for (size_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        // For 16-bit stereo, frame 3 of channel 1 is at byte 3 * 2 = 6 of plane 1 when planar, and
        // at (3 * 2 + 1) * 2 = 14 of plane 0 when packed.
        const uint8_t* src =
            planar ? frame_->extended_data[c] + f * in_width
                   : frame_->extended_data[0] + (f * channels + c) * in_width;
        // Packed 24-bit keeps the high three bytes of a little-endian
        // 32-bit sample.
        memcpy(dst, src + (in_width - form->width), form->width);
        dst += form->width;
      }
    }
    // The length grows once the samples are written, so a failure above leaves earlier frames
    // intact.
    out->samples.len += bytes;
    out->frames += static_cast<uint32_t>(frames);
    out->channels = channels;
    out->sample_rate = static_cast<uint32_t>(frame_->sample_rate);
    out->sample_format = form->format;
    out->bytes_per_sample = form->width;
    return std::nullopt;
  }

  std::unique_ptr<AVCodecContext, ContextFree> context_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
};

AVCodecID LibraryCodecId(AudioCodec codec) {
  switch (codec) {
    case kAudioCodecFlac: return AV_CODEC_ID_FLAC;
    case kAudioCodecMp3: return AV_CODEC_ID_MP3;
    case kAudioCodecVorbis: return AV_CODEC_ID_VORBIS;
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace

// Returns null with `failure` filled in when a step fails, and leaves `failure` alone on success.
std::unique_ptr<PlatformAudioDecoder> CreateLibraryDecoder(
    const AudioStream& stream, AudioFailure* failure) {
  const AVCodec* codec = avcodec_find_decoder(LibraryCodecId(stream.codec));
  if (!codec) {
    *failure = {kAudioErrorDecoderSetup, "no decoder for this codec"};
    return nullptr;
  }
  std::unique_ptr<AVCodecContext, ContextFree> context(
      avcodec_alloc_context3(codec));
  if (!context) {
    *failure = {kAudioErrorDecoderSetup, "out of memory"};
    return nullptr;
  }
  context->sample_rate = static_cast<int>(stream.sample_rate);
  context->bits_per_coded_sample = static_cast<int>(stream.bits_per_sample);
  // A zero mask names no layout, so the context keeps its default.
  if (stream.channel_layout != 0) {
    av_channel_layout_from_mask(&context->ch_layout, stream.channel_layout);
  }
  std::vector<uint8_t> extra =
      stream.vorbis_identification_size
          ? RelaceVorbisHeaders(stream.extra_data,
                                *stream.vorbis_identification_size)
          : stream.extra_data;
  if (!extra.empty()) {
    // The library requires zeroed padding after the extra data. The context owns this block and
    // frees it with the library's allocator, so it must come from there too.
    context->extradata = static_cast<uint8_t*>(
        av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
      *failure = {kAudioErrorDecoderSetup, "out of memory"};
      return nullptr;
    }
    memcpy(context->extradata, extra.data(), extra.size());
    context->extradata_size = static_cast<int>(extra.size());
  }
  // Opening reads the fields set above, so they must be in place first.
  int rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) {
    *failure = {kAudioErrorDecoderSetup, LibraryError(rc)};
    return nullptr;
  }
  return std::make_unique<LibraryDecoder>(std::move(context));
}

}  // namespace media
