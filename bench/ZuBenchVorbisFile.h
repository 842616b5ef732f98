// libvorbisfile over an Ogg Vorbis stream in memory, the reference of the Vorbis voice benchmark: kept
// behind this interface, in a file of its own, since its names are also the engine decoder's.
#pragma once
#include <cstdint>
#include <vector>

namespace ZuBench {

class VorbisFileVoice {
 public:
  virtual ~VorbisFileVoice() {}
  // ov_read_float until in_uFrames frames came, from the start again at the end of the stream; false
  // when the stream fails.
  virtual bool ReadFloat(uint32_t in_uFrames) = 0;
};

// Null when libvorbisfile cannot open the stream. The stream must outlive the voice.
VorbisFileVoice* OpenVorbisFileVoice(const std::vector<uint8_t>& in_ogg);

// The whole stream through ov_read as 16-bit little-endian signed samples; the bytes it gave (0 when
// it cannot be opened).
uint64_t VorbisFileReadAll(const std::vector<uint8_t>& in_ogg, std::vector<uint8_t>& io_out);

}  // namespace ZuBench
