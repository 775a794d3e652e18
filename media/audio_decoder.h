// An audio decoder for hosts that demux streams themselves: set up once per
// stream from its configuration, then fed one packet at a time. Packets
// come out as interleaved samples in the stream's own sample width.

#ifndef MEDIA_AUDIO_DECODER_H_
#define MEDIA_AUDIO_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include "media/media_vectors.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t AudioCodec;
enum AudioCodecValue {
  kAudioCodecUnknown = 0,
  kAudioCodecFlac = 1,
  kAudioCodecMp3 = 2,
  kAudioCodecPcmAlaw = 3,
  kAudioCodecPcmF32 = 4,
  kAudioCodecPcmF32Planar = 5,
  kAudioCodecPcmMulaw = 6,
  kAudioCodecPcmS16 = 7,
  kAudioCodecPcmS16be = 8,
  kAudioCodecPcmS16Planar = 9,
  kAudioCodecPcmS24 = 10,
  kAudioCodecPcmS24be = 11,
  kAudioCodecPcmS32 = 12,
  kAudioCodecPcmS32Planar = 13,
  kAudioCodecPcmU8 = 14,
  kAudioCodecPcmU8Planar = 15,
  kAudioCodecVorbis = 16,
};

// Writes the text form of `codec` ("Flac", "PcmS16be", or "AudioCodec(17)"
// for a value without a name) into `buffer`, always terminated; returns the
// length of the whole text.
size_t audio_codec_name(AudioCodec codec, char* buffer, size_t size);

typedef struct AudioDecoderConfig {
  AudioCodec codec;
  const uint8_t* extra_data;  // copied; may be null when the size is 0
  size_t extra_data_size;
  uint8_t bytes_per_sample;
  uint32_t sample_rate;
  uint32_t channel_layout;  // speaker bit mask; bits from 26 on are ignored
} AudioDecoderConfig;

enum AudioErrorKind {
  kAudioErrorNone = 0,
  kAudioErrorUnsupportedCodec = 1,
  kAudioErrorBadExtraData = 2,
  kAudioErrorBadConfig = 3,
  kAudioErrorDecoderSetup = 4,
  kAudioErrorInvalidState = 5,
  kAudioErrorUnsupportedFormat = 6,
  kAudioErrorDecode = 7,
};

typedef struct AudioError {
  int32_t kind;  // an AudioErrorKind
  char message[256];
} AudioError;

// The box that holds a platform decoder; opaque to the host.
typedef struct AudioDecoder AudioDecoder;

enum AudioSampleFormat {
  kAudioSampleU8 = 0,
  kAudioSampleS16 = 1,
  kAudioSampleS24 = 2,  // packed in 3 bytes
  kAudioSampleS32 = 3,
  kAudioSampleF32 = 4,
};

// One packet's decoded samples, interleaved, little-endian.
typedef struct AudioBuffer {
  ByteVec samples;
  uint32_t channels;
  uint32_t frames;
  uint32_t sample_rate;
  uint8_t sample_format;  // an AudioSampleFormat
  uint8_t bytes_per_sample;
} AudioBuffer;

// Either `decoder` (owned by the caller) or `error`.
typedef struct AudioDecoderResult {
  AudioDecoder* decoder;
  AudioError error;
} AudioDecoderResult;

// Either `buffer` (owned by the caller) or `error`.
typedef struct AudioDecodeResult {
  AudioBuffer* buffer;
  AudioError error;
} AudioDecodeResult;

AudioDecoderResult init_audio_decoder(const AudioDecoderConfig* config);
AudioDecodeResult audio_decoder_decode(AudioDecoder* decoder,
                                       const uint8_t* packet, size_t size);

// Boxes: allocate gives an empty box, deallocate frees a box whose content
// is already released, drop releases the content and frees the box.
AudioDecoder* audio_decoder_alloc(void);
void audio_decoder_dealloc(AudioDecoder* decoder);
void audio_decoder_drop(AudioDecoder* decoder);
AudioBuffer* audio_buffer_alloc(void);
void audio_buffer_dealloc(AudioBuffer* buffer);
void audio_buffer_drop(AudioBuffer* buffer);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MEDIA_AUDIO_DECODER_H_
