/*
 * Reads the 66-byte format chunk, checks its offsets against the data chunk and answers seeks from
 * the seek table. The data chunk holds the seek table, the setup packet and the audio packets in
 * that order. A table goes through DecodeSeekTable before CheckSeekTable or FindSeekPoint reads
 * it, and FindSeekPoint repeats none of the bounds checks. File offsets are summed in 64 bits,
 * because a 32-bit sum could wrap and pass a test.
 */
#include "ZuVorbisFormat.h"

#include "ZuVorbisCodebookMgr.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuVorbis {

// The reads follow the chunk's field order: 12 bytes, 12 skipped, then 42 make the 66. out_format
// is filled on the way, so its content is not to be used after a failure.
ZURESULT ReadVorbisFormat(const ZuFileParser::FormatInfo& in_format, ZuVorbisFormat& out_format) {
  if (in_format.uFormatSize != kVorbisFormatSize || !in_format.pFormat) return ZU_InvalidFile;
  ZuReadCursor c(in_format.pFormat, in_format.uFormatSize);
  if (c.U16() != ZuFileParser::FormatTag_Vorbis) return ZU_InvalidFile;
  ZuVorbisFormat& f = out_format;
  f.nChannels = c.U16();
  f.nSamplesPerSec = c.U32();
  f.nAvgBytesPerSec = c.U32();
  c.Skip(12);  // block align, bits, extension size, samples per block, stored configuration
  f.channelConfig = ZU::ChannelConfig::Deserialize(in_format.uChannelConfig);
  f.dwTotalPCMFrames = c.U32();
  ZuVorbisInfo& i = f.info;
  i.dwLoopStartPacketOffset = c.U32();
  i.dwLoopEndPacketOffset = c.U32();
  i.uLoopBeginExtra = c.U16();
  i.uLoopEndExtra = c.U16();
  i.dwSeekTableSize = c.U32();
  i.dwVorbisDataOffset = c.U32();
  i.uMaxPacketSize = c.U16();
  i.uLastGranuleExtra = c.U16();
  i.dwDecodeAllocSize = c.U32();
  i.dwDecodeX64AllocSize = c.U32();
  i.uHashCodebook = c.U32();
  i.uBlockSizes[0] = c.U8();
  i.uBlockSizes[1] = c.U8();
  if (!c.Ok()) return ZU_InvalidFile;
  // The block align and the decoder's planes both come from the channel count: they must agree.
  if (f.nChannels == 0 || f.nChannels != f.channelConfig.uNumChannels || f.nSamplesPerSec == 0)
    return ZU_InvalidFile;
  return ZU_Success;
}

ZURESULT CheckVorbisLayout(const ZuVorbisInfo& in_info, uint32_t in_uDataSize) {
  const uint64_t uTable = in_info.dwSeekTableSize;
  if (uTable % 4 != 0 || uTable + 2 > in_uDataSize) return ZU_InvalidFile;
  // The setup packet's prefix lies between the table and the first audio packet.
  const uint64_t uFirst = in_info.dwVorbisDataOffset;
  if (uFirst < uTable + 2 || uFirst > in_uDataSize) return ZU_InvalidFile;
  // Loop offsets count from the end of the seek table, dwVorbisDataOffset from the start of the
  // data chunk. With an 8-byte table and the first audio packet at 500, a loop from that packet is
  // stored as 492.
  const uint64_t uLoopStart = uTable + in_info.dwLoopStartPacketOffset;
  const uint64_t uLoopEnd = uTable + in_info.dwLoopEndPacketOffset;
  if (uLoopStart < uFirst || uLoopEnd > in_uDataSize || uLoopStart >= uLoopEnd) return ZU_InvalidFile;
  return ZU_Success;
}

ZURESULT CheckSeekTable(const ZuVorbisSourceState& in_state, uint32_t in_uDataSize) {
  const ZuVorbisInfo& i = in_state.VorbisInfo;
  uint64_t uBytes = 0;
  for (uint32_t n = 0; n < i.dwSeekTableSize / 4; ++n) {
    // Each entry is a step from the seek point before it: steps of 600 and 400 after an 8-byte
    // table give offsets 608 and 1008.
    uBytes += in_state.pSeekTable[n].uPacketFileOffset;
    const uint64_t uOffset = i.dwSeekTableSize + uBytes;
    if (uOffset < i.dwVorbisDataOffset || uOffset + 2 > in_uDataSize) return ZU_InvalidFile;
  }
  return ZU_Success;
}

void FindSeekPoint(const ZuVorbisSourceState& in_state, uint32_t in_uSample, uint32_t& out_uFileOffset,
                   uint32_t& out_uBaseFrame) {
  const ZuVorbisInfo& i = in_state.VorbisInfo;
  const uint32_t uEntries = in_state.pSeekTable ? i.dwSeekTableSize / 4 : 0;
  uint64_t uFrame = 0, uBytes = 0;
  bool bPassed = false;
  for (uint32_t n = 0; n < uEntries; ++n) {
    const uint64_t uNext = uFrame + in_state.pSeekTable[n].uPacketFrameOffset;
    // With frame steps of 1024 and 1024, sample 1500 passes the first entry and stops before 2048,
    // so the base frame is 1024.
    if (in_uSample < uNext) break;
    uFrame = uNext;
    uBytes += in_state.pSeekTable[n].uPacketFileOffset;
    bPassed = true;
  }
  // Without a passed entry uBytes is 0 and the offset would fall on the setup packet. Sample 0 is
  // tested too, since it would pass an entry whose frame step is 0.
  if (in_uSample == 0 || !bPassed) {
    out_uFileOffset = i.dwVorbisDataOffset;
    out_uBaseFrame = 0;
    return;
  }
  // Checked by CheckSeekTable against the data size.
  out_uFileOffset = uint32_t(i.dwSeekTableSize + uBytes);
  out_uBaseFrame = uint32_t(uFrame);
}

codec_setup_info* DecodeSetupPacket(ZuVorbisSourceState& io_state, const uint8_t* in_pBody, uint32_t in_uSize) {
  uint8_t* pCopy = static_cast<uint8_t*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, in_uSize + 8));
  if (!pCopy) return nullptr;
  memcpy(pCopy, in_pBody, in_uSize);
  memset(pCopy + in_uSize, 0, 8);
  ogg_packet op = {};
  op.packet = pCopy;
  op.bytes = (long)in_uSize;
  ZU::Monitor::ErrorCode eError = ZU::Monitor::ErrorCode_NoError;
  codec_setup_info* csi = g_VorbisCodebookMgr.Decodebook(io_state, &op, eError);
  ZU::MemoryMgr::Free(ZuMemID_Processing, pCopy);
  return csi;
}

void DecodeSeekTable(ZuVorbisSeekTableItem* io_pTable, uint32_t in_uEntries) {
  uint8_t* pBytes = reinterpret_cast<uint8_t*>(io_pTable);
  for (uint32_t n = 0; n < in_uEntries; ++n) {
    const uint8_t* b = pBytes + 4 * n;
    // Both fields are built before the store, which overwrites the bytes they come from.
    const ZuVorbisSeekTableItem item = {uint16_t(b[0] | b[1] << 8), uint16_t(b[2] | b[3] << 8)};
    io_pTable[n] = item;
  }
}

}  // namespace ZuVorbis
