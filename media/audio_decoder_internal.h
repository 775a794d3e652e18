// The two kinds of decoder behind the audio entry points: our own PCM
// decoders and an adapter over the platform's codec library.

#ifndef MEDIA_AUDIO_DECODER_INTERNAL_H_
#define MEDIA_AUDIO_DECODER_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/audio_decoder.h"

namespace media {

struct AudioFailure {
  int32_t kind;
  std::string message;
};

class PlatformAudioDecoder {
 public:
  virtual ~PlatformAudioDecoder() = default;
  // Fills `out` (an empty buffer) with the packet's samples, or returns the
  // reason it cannot.
  [[nodiscard]] virtual std::optional<AudioFailure> Decode(
      const uint8_t* packet, size_t size, AudioBuffer* out) = 0;
};

struct AudioStream {
  AudioCodec codec;
  uint32_t sample_rate;
  uint32_t channel_layout;  // already limited to its low 26 bits
  uint32_t bits_per_sample;
  std::vector<uint8_t> extra_data;
  // For Vorbis unpacked from Xiph lacing: extra_data holds the
  // identification header followed by the setup header, and this is the
  // size of the first.
  std::optional<size_t> vorbis_identification_size;
};

// The three Xiph-laced Vorbis headers in `data`, as the identification and
// setup headers with the comment header dropped; or the reason they cannot
// be unpacked.
struct VorbisHeaders {
  std::vector<uint8_t> identification_and_setup;
  size_t identification_size = 0;
};
[[nodiscard]] bool UnpackXiphVorbisHeaders(const std::vector<uint8_t>& data,
                                           VorbisHeaders* out,
                                           std::string* error);

bool IsPcmCodec(AudioCodec codec);
std::unique_ptr<PlatformAudioDecoder> CreatePcmDecoder(
    const AudioStream& stream, AudioFailure* failure);
std::unique_ptr<PlatformAudioDecoder> CreateLibraryDecoder(
    const AudioStream& stream, AudioFailure* failure);

uint32_t ChannelCount(uint32_t channel_layout);

}  // namespace media

#endif  // MEDIA_AUDIO_DECODER_INTERNAL_H_
