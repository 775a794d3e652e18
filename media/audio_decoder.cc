/*
 * Puts a C interface over the C++ decoders. Setup copies the configuration into a stream
 * description, refuses codec values out of range, repacks laced Vorbis headers and lets the PCM or
 * the library factory build the decoder. That decoder then lives in a heap box, which decode calls
 * go through and the drop call destroys. Inside, errors are a kind and a string; they are cut to
 * the fixed C array on the way out.
 */
#include "media/audio_decoder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "media/audio_decoder_internal.h"

struct AudioDecoder {
  media::PlatformAudioDecoder* impl;
};

namespace media {
namespace {

// Indexed by codec value, so the order must follow AudioCodecValue and the last entry must belong
// to kLastCodec, which bounds the lookup.
constexpr const char* kCodecNames[] = {
    "Unknown",     "Flac",        "Mp3",        "PcmAlaw",      "PcmF32",
    "PcmF32Planar", "PcmMulaw",   "PcmS16",     "PcmS16be",     "PcmS16Planar",
    "PcmS24",      "PcmS24be",    "PcmS32",     "PcmS32Planar", "PcmU8",
    "PcmU8Planar", "Vorbis"};
constexpr AudioCodec kLastCodec = kAudioCodecVorbis;
constexpr uint32_t kChannelLayoutMask = (1u << 26) - 1;

std::string CodecName(AudioCodec codec) {
  if (codec <= kLastCodec) return kCodecNames[codec];
  return "AudioCodec(" + std::to_string(codec) + ")";
}

AudioError MakeError(int32_t kind, const std::string& message) {
  AudioError error = {};
  error.kind = kind;
  // Longer text is cut to 255 characters and still terminated.
  snprintf(error.message, sizeof(error.message), "%s", message.c_str());
  return error;
}

// Reads one Xiph lacing value: bytes summed while each is 255.
bool ReadLacing(const std::vector<uint8_t>& data, size_t* pos, size_t* value) {
  *value = 0;
  for (;;) {
    // A value ends with a byte below 255, even a zero: 255, 45 is 300 and 255, 0 is 255. Data that
    // stops before that byte is truncated.
    if (*pos >= data.size()) return false;
    uint8_t b = data[(*pos)++];
    *value += b;
    if (b != 255) return true;
  }
}

AudioDecoderResult Fail(int32_t kind, const std::string& message) {
  return AudioDecoderResult{nullptr, MakeError(kind, message)};
}

// Vorbis extra data that unpacks becomes identification plus setup
// header; data that does not look laced at all is passed on unchanged.
std::optional<AudioFailure> PrepareVorbis(AudioStream* stream) {
  VorbisHeaders headers;
  std::string reason;
  if (UnpackXiphVorbisHeaders(stream->extra_data, &headers, &reason)) {
    stream->extra_data = std::move(headers.identification_and_setup);
    stream->vorbis_identification_size = headers.identification_size;
    return std::nullopt;
  }
  // A first byte of 2 (three headers, stored less one) marks laced data, so only then is the
  // failure an error. Other data leaves vorbis_identification_size unset.
  if (!stream->extra_data.empty() && stream->extra_data[0] == 2) {
    return AudioFailure{kAudioErrorBadExtraData,
                        "failed to unpack xiph vorbis extradata: " + reason};
  }
  return std::nullopt;
}

}  // namespace

uint32_t ChannelCount(uint32_t channel_layout) {
  return static_cast<uint32_t>(__builtin_popcount(channel_layout));
}

bool UnpackXiphVorbisHeaders(const std::vector<uint8_t>& data,
                             VorbisHeaders* out, std::string* error) {
  if (data.empty()) {
    *error = "extradata is empty";
    return false;
  }
  if (data[0] != 2) {
    *error = "expected 3 headers but found " + std::to_string(data[0] + 1);
    return false;
  }
  size_t pos = 1, sizes[2];
  for (size_t& size : sizes) {
    if (!ReadLacing(data, &pos, &size)) {
      *error = "truncated length lacing";
      return false;
    }
  }
  if (pos >= data.size()) {
    *error = "no data remains after reading lacing";
    return false;
  }
  size_t left = data.size() - pos;
  // Subtracting after the first test avoids a sum that could wrap. With 3 bytes left and sizes 3
  // and 4, the second test compares 4 with 0 and fails.
  if (sizes[0] > left || sizes[1] > left - sizes[0]) {
    *error = "header lengths exceed buffer size";
    return false;
  }
  const uint8_t* first = data.data() + pos;
  // The third header has no stored size: it is whatever follows the first two.
  const uint8_t* third = first + sizes[0] + sizes[1];
  out->identification_and_setup.assign(first, first + sizes[0]);
  out->identification_and_setup.insert(out->identification_and_setup.end(),
                                       third, data.data() + data.size());
  out->identification_size = sizes[0];
  return true;
}

}  // namespace media

extern "C" {

size_t audio_codec_name(AudioCodec codec, char* buffer, size_t size) {
  std::string name = media::CodecName(codec);
  // The full length is returned even when the text is cut, so a caller can tell by comparing it
  // with `size`.
  if (buffer && size > 0) snprintf(buffer, size, "%s", name.c_str());
  return name.size();
}

AudioDecoderResult init_audio_decoder(const AudioDecoderConfig* config) {
  using media::Fail;
  media::AudioStream stream;
  stream.codec = config->codec;
  if (config->extra_data_size > 0) {
    stream.extra_data.assign(config->extra_data,
                             config->extra_data + config->extra_data_size);
  }
  if (stream.codec == kAudioCodecUnknown) {
    return Fail(kAudioErrorUnsupportedCodec, "Unknown codec provided");
  }
  if (stream.codec > media::kLastCodec) {
    return Fail(kAudioErrorUnsupportedCodec,
                "Unsupported codec value " + media::CodecName(stream.codec) +
                    " provided");
  }
  if (stream.codec == kAudioCodecVorbis) {
    if (std::optional<media::AudioFailure> f = media::PrepareVorbis(&stream)) {
      return Fail(f->kind, f->message);
    }
  }
  stream.sample_rate = config->sample_rate;
  stream.channel_layout = config->channel_layout & media::kChannelLayoutMask;
  stream.bits_per_sample = 8u * config->bytes_per_sample;

  media::AudioFailure failure = {};
  std::unique_ptr<media::PlatformAudioDecoder> impl =
      media::IsPcmCodec(stream.codec)
          ? media::CreatePcmDecoder(stream, &failure)
          : media::CreateLibraryDecoder(stream, &failure);
  // A factory that returns null is expected to have filled `failure`.
  if (!impl) return Fail(failure.kind, failure.message);
  AudioDecoder* box = audio_decoder_alloc();
  // From here the box owns the decoder, until audio_decoder_drop deletes it.
  box->impl = impl.release();
  return AudioDecoderResult{box, {}};
}

AudioDecodeResult audio_decoder_decode(AudioDecoder* decoder,
                                       const uint8_t* packet, size_t size) {
  if (!decoder || !decoder->impl) {
    return AudioDecodeResult{
        nullptr,
        media::MakeError(kAudioErrorInvalidState, "invalid decoder state")};
  }
  AudioBuffer* buffer = audio_buffer_alloc();
  std::optional<media::AudioFailure> failure =
      decoder->impl->Decode(packet, packet ? size : 0, buffer);
  if (failure) {
    // Drop rather than dealloc: a decoder may have stored samples before it failed.
    audio_buffer_drop(buffer);
    return AudioDecodeResult{nullptr,
                             media::MakeError(failure->kind, failure->message)};
  }
  return AudioDecodeResult{buffer, {}};
}

AudioDecoder* audio_decoder_alloc(void) {
  return new AudioDecoder{nullptr};
}

// Leaves `impl` alone, so it fits only a box whose decoder is null or already deleted.
void audio_decoder_dealloc(AudioDecoder* decoder) { delete decoder; }

void audio_decoder_drop(AudioDecoder* decoder) {
  if (!decoder) return;
  delete decoder->impl;
  delete decoder;
}

AudioBuffer* audio_buffer_alloc(void) { return new AudioBuffer{}; }

void audio_buffer_dealloc(AudioBuffer* buffer) { delete buffer; }

void audio_buffer_drop(AudioBuffer* buffer) {
  if (!buffer) return;
  byte_vec_drop(&buffer->samples);
  delete buffer;
}

}  // extern "C"
