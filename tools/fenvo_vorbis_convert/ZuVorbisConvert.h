// Turns an Ogg Vorbis stream into the engine's Vorbis media content: the packed setup that names its
// books from the built-in library, and the audio packets without their packet-type and window bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fenvo_vorbis_tool {

struct OggPacket {
  std::vector<uint8_t> bytes;
  int64_t granulepos = -1;
  bool eos = false;
};

// The packets of the first logical stream of an Ogg file, in order; false when the pages do not read.
bool ReadOggPackets(const uint8_t* in_data, size_t in_bytes, std::vector<OggPacket>& out_packets, std::string& why);

struct ConvertedVorbis {
  int channels = 0;
  uint32_t sampleRate = 0;
  uint8_t blockLog2[2] = {0, 0};
  std::vector<uint8_t> setup;                 // packed setup body
  std::vector<std::vector<uint8_t>> packets;  // audio packet bodies
  std::vector<uint32_t> packetFrames;         // frames each packet completes (0 for the first)
  uint32_t decodeAllocSize = 0;               // from the decoder's own sizing
  uint32_t hash = 0;                          // uHashCodebook
  uint16_t maxPacketSize = 0;
  uint32_t totalFrames = 0;                   // from the last granule position
  uint32_t lastGranuleExtra = 0;              // frames to drop from the end of the last packet
  uint32_t channelMask = 0;                   // the engine's speaker mask for the channel count
};

// False, naming the cause, for what the decoder cannot play (books missing from the library, residue
// type 0, interleaved residues over other than two channels, block sizes outside 256-4096, ...).
// The stream's channels are taken in the engine's file order: coded channels cannot be reordered.
bool ConvertOggVorbis(const uint8_t* in_data, size_t in_bytes, ConvertedVorbis& out, std::string& why);

// The size-prefixed packets from in_first to in_end, as the decoder reads them.
std::vector<uint8_t> SizePrefixed(const ConvertedVorbis& in_media, size_t in_first, size_t in_end);

}  // namespace fenvo_vorbis_tool
