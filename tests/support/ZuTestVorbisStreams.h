// Ogg Vorbis streams made by libvorbisenc from deterministic signals, and their libvorbis decode:
// the reference the engine's Vorbis decoder is compared against.
#pragma once
#include <cstdint>
#include <vector>

namespace ZuTest {

struct VorbisEncodeParams {
  int channels = 2;
  long rate = 44100;
  float quality = 0.4f;   // used when managedKbps is 0
  long managedKbps = 0;   // average kbit/s of a managed stream
  bool coupling = true;
  double seconds = 1.0;
  uint32_t seed = 1;
};

// The deterministic test signal: per channel noise, a sweep and tones at its own frequencies.
std::vector<std::vector<float>> VorbisTestSignal(const VorbisEncodeParams& in_params);

// An Ogg Vorbis file of the signal; empty when the encoder refuses the parameters.
std::vector<uint8_t> EncodeOggVorbis(const VorbisEncodeParams& in_params);
// An Ogg Vorbis file of the given planes (one per channel, of equal length; seconds is not read).
std::vector<uint8_t> EncodeOggVorbis(const VorbisEncodeParams& in_params, const std::vector<std::vector<float>>& in_signal);

// Every channel's samples as libvorbis decodes the stream (vorbis_synthesis, vorbis_synthesis_pcmout).
bool DecodeOggVorbisReference(const std::vector<uint8_t>& in_ogg, std::vector<std::vector<float>>& out_channels);

}  // namespace ZuTest
