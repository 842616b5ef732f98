// The reference decoders of the Vorbis benchmark, over the same Ogg Vorbis stream: libvorbis
// (vorbis_synthesis, vorbis_synthesis_pcmout) and Tremor, loaded apart (it exports the same names).
#pragma once
#include <cstdint>
#include <vector>

namespace ZuBench {

class VorbisReference {
 public:
  virtual ~VorbisReference() {}
  // Decodes the whole stream once; the frames it gave.
  virtual uint64_t DecodeAll() = 0;
};

// Null when the stream does not decode (or, for Tremor, when the library is not installed).
VorbisReference* CreateLibvorbisReference(const std::vector<uint8_t>& in_ogg);
VorbisReference* CreateTremorReference(const std::vector<uint8_t>& in_ogg);

}  // namespace ZuBench
