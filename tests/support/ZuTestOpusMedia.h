// Opus media for the tests: Ogg Opus streams made by libopus's encoder and libogg (any layout,
// pre-skip, packet durations of 2.5 to 60 ms, end trim), wrapped as Ogg Opus media (0x3040) and
// stripped into the engine's Opus media (0x3041: a seek chunk of packet sizes and the bare packets),
// and opusfile's decode of a stream as the reference.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "ZuTestMediaWriter.h"

namespace ZuTest {

struct OpusEncodeParams {
  int channels = 2;
  uint32_t uChannelConfig = 0x3102;  // serialized; stereo standard
  int family = 0;                    // 0, 1 or 255
  uint32_t frames = 48000;           // signal length
  int frameSize = 960;               // samples per packet at 48 kHz
  int bitrate = 0;                   // 0: the encoder's choice
  int extraTrim = 0;                 // more samples cut from the end by the last granule position
};

struct OggOpusStream {
  std::vector<uint8_t> ogg;
  std::vector<std::vector<uint8_t>> packets;  // audio packets
  std::vector<uint8_t> mapping;               // the identification header's, per channel
  int channels = 0;
  int family = 0;
  int preSkip = 0;
  int frameSize = 0;
  uint32_t totalFrames = 0;   // after pre-skip and end trim
  uint32_t lastPageOffset = 0;
  uint32_t uChannelConfig = 0;
};

// Empty ogg when the encoder refuses the parameters. Needs the engine's memory manager (libogg's
// allocations go through it).
OggOpusStream EncodeOggOpus(const OpusEncodeParams& in_params);

// opusfile's decode from the start (op_read_float), one plane per channel in file order.
std::vector<std::vector<float>> DecodeOggOpusReference(const std::vector<uint8_t>& in_ogg);

// libopus's multistream decoder over the packets with the header's mapping, pre-skip dropped and the
// end cut, as opusfile decodes (which refuses family 255).
// From in_first on with a fresh decoder that drops in_skip samples (the pre-skip when negative), up
// to the stream's end: what a decoder restarted there plays.
std::vector<std::vector<float>> DecodePacketsReference(const OggOpusStream& in_stream, size_t in_first = 0,
                                                       long in_skip = -1);

struct OpusMediaSpec {
  bool bLoop = false;
  uint32_t uLoopStart = 0;
  uint32_t uLoopEnd = 0;  // inclusive
  std::function<void(std::vector<uint8_t>& format, std::vector<uint8_t>& seek, std::vector<uint8_t>& data)> edit;
};

// Tag 0x3041: format, "seek" chunk, data of bare packets.
std::vector<uint8_t> MakeFemOpus(const OggOpusStream& in_stream, const OpusMediaSpec& in_spec = OpusMediaSpec());
// Tag 0x3040: format and the Ogg stream as data.
std::vector<uint8_t> MakeOggOpusMedia(const OggOpusStream& in_stream, const OpusMediaSpec& in_spec = OpusMediaSpec());

// Offsets in the 0x3041 format chunk body.
namespace OpusFem {
const size_t kChannels = 2, kRate = 4, kSamplesPerBlock = 18, kConfig = 20, kTotal = 24, kSeekEntries = 28,
             kCodecDelay = 32, kVersion = 34, kFamily = 35;
}

}  // namespace ZuTest
