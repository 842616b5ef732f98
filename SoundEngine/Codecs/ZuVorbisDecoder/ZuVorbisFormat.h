// The engine's Vorbis media format chunk and the data layout it describes: read from the media bytes,
// checked against the data chunk, and the seek-table walk that every Vorbis user seeks with.
#pragma once
#include <stdint.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZuVorbisSourceState.h"

namespace ZuVorbis {

constexpr uint32_t kVorbisFormatSize = 66;

struct ZuVorbisFormat {
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  ZuChannelConfig channelConfig;  // as the media source plays it
  uint32_t dwTotalPCMFrames;
  ZuVorbisInfo info;              // uMaxPacketSize as stored
};

// ZU_InvalidFile unless the chunk is 66 bytes of tag 0xFFFF whose channel count, rate and channel
// configuration agree; the configuration is the one given (converted from a legacy mask by the parser).
ZURESULT ReadVorbisFormat(const ZuFileParser::FormatInfo& in_format, ZuVorbisFormat& out_format);

// ZU_InvalidFile when the seek table, the first audio packet or the loop region do not lie in the
// in_uDataSize bytes of the data chunk in that order.
ZURESULT CheckVorbisLayout(const ZuVorbisInfo& in_info, uint32_t in_uDataSize);

// ZU_InvalidFile when a seek point's packet lies outside the audio packets.
ZURESULT CheckSeekTable(const ZuVorbisSourceState& in_state, uint32_t in_uDataSize);

// The seek point at or before in_uSample: its packet's offset from the start of the data chunk body
// and its frame. Sample 0, or a sample before the first seek point, is the first audio packet.
void FindSeekPoint(const ZuVorbisSourceState& in_state, uint32_t in_uSample, uint32_t& out_uFileOffset,
                   uint32_t& out_uBaseFrame);

// The shared setup of the state's medium from its setup body (copied with the bit reader's read-ahead);
// null on failure.
codec_setup_info* DecodeSetupPacket(ZuVorbisSourceState& io_state, const uint8_t* in_pBody, uint32_t in_uSize);

// The seek table's entries from the media's little-endian bytes, held in out_pTable's memory.
void DecodeSeekTable(ZuVorbisSeekTableItem* io_pTable, uint32_t in_uEntries);

// The decoder's end trim for a loop count: the media's end on the last pass, the loop end otherwise.
inline uint32_t EndTrim(const ZuVorbisInfo& in_info, uint16_t in_uLoopCnt) {
  return in_uLoopCnt == 1 ? in_info.uLastGranuleExtra : in_info.uLoopEndExtra;
}

}  // namespace ZuVorbis
