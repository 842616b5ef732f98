// What both Opus codecs share: the allocation hooks of the Opus and Ogg libraries, the engine's Opus
// format record, the channel mapping of standard layouts, the float to 16-bit conversion and the
// channel order of decoded-at-load PCM.
#pragma once

#include <stddef.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// opusfile's and libogg's allocations land here (category Processing).
extern "C" {
void* ZU_malloc(size_t in_uSize);
void* ZU_calloc(size_t in_uCount, size_t in_uSize);
void* ZU_realloc(void* in_p, size_t in_uSize);
void ZU_free(void* in_p);
}

// opusfile's open dereferences one of its own allocations unchecked (a null one crashes it), so an open
// runs under a guard: a block is reserved beforehand, and while the guard lives on this thread an
// allocation the memory manager refuses is noted and served from that block, so the open never sees a
// null. The caller then discards what the open made and reports ZU_InsufficientMemory; the reads of
// the open fail once an allocation has failed, so the open ends soon and the block suffices.
struct ZuOpusAllocGuard {
  static const ZuUInt32 kReserveSize = 64 * 1024;
  ZuUInt8* pReserve;
  ZuUInt32 uUsed;
  ZuUInt32 uLive;  // pieces served and not freed
  bool bFailed;
};
// ZU_InsufficientMemory when the block cannot be reserved (nothing is guarded then).
ZURESULT ZU_op_guard_begin(ZuOpusAllocGuard* out_pGuard);
// Everything the open made must have been freed first.
void ZU_op_guard_end(ZuOpusAllocGuard* io_pGuard);
// An allocation failed under this thread's guard.
bool ZU_op_guard_failed();

// The 36-byte format chunk of the engine's Opus media (tag 0x3041).
struct WaveFormatOpusFEM {
  ZuUInt16 wFormatTag;
  ZuUInt16 nChannels;
  ZuUInt32 nSamplesPerSec;
  ZuUInt32 nAvgBytesPerSec;
  ZuUInt16 nBlockAlign;
  ZuUInt16 wBitsPerSample;
  ZuUInt16 cbSize;
  ZuUInt16 wSamplesPerBlock;
  ZuUInt32 uChannelConfig;
  ZuUInt32 dwTotalPCMFrames;
  ZuUInt32 uSeekTableSize;
  ZuUInt16 uCodecDelay;
  ZuUInt8 uCodecVersion;
  ZuUInt8 uMappingFamily;
};

// The 36-byte format chunk of Ogg Opus media (tag 0x3040).
struct WaveFormatOpus {
  ZuUInt16 wFormatTag;
  ZuUInt16 nChannels;
  ZuUInt32 nSamplesPerSec;
  ZuUInt32 nAvgBytesPerSec;
  ZuUInt32 uChannelConfig;
  ZuUInt32 dwTotalPCMFrames;
  ZuUInt32 dwEndGranuleOffset;
  ZuUInt32 dwEndGranulePCM;
};

namespace ZU {
namespace Opus {

const ZuUInt32 kFormatSize = 36;
const ZuUInt32 kMaxPacketSamples = 5760;  // 120 ms at 48 kHz
const ZuUInt32 kSampleRate = 48000;

extern const ZuUInt8 ZU_Opus_wav_permute_matrix_decode[8][8];

// Reads the chunk (false when shorter than 36 bytes).
bool ReadFemFormat(const ZuFileParser::FormatInfo& in_info, WaveFormatOpusFEM& out_format);
bool ReadOggFormat(const ZuFileParser::FormatInfo& in_info, WaveFormatOpus& out_format);
bool ValidateFormat(const WaveFormatOpusFEM* in_pFormat);
void ChannelConfigToMapping(const ZuChannelConfig& in_config, int& out_mappingFamily, int& out_coupledStreams);
void WriteChannelMapping(ZuUInt32 in_uChannels, const ZuUInt8* in_pMapping, ZuUInt8* out_pMapping /* 255 */);

// Where decoded channel i lands in the interleaved PCM decoded at load, so that the PCM plays in the
// order the streamed codec gives: Vorbis order (family 1) goes to WAVE order, every other order is
// already the file's own.
void LoadOrder(const ZuChannelConfig& in_config, int in_family, ZuUInt8* out_slot /* channels */);

// The pipeline plane of decoded channel i as the streamed codecs place it.
void StreamOrder(const ZuChannelConfig& in_config, int in_family, ZuUInt8* out_plane /* channels */);

}  // namespace Opus

// One decoded packet of in_uFrames interleaved frames into planes of in_uPlaneStride floats at
// out_pPlanes: channel i goes to plane in_pPlaneOf[i] (plane i without a table). Stereo is read and
// written front to back, so its second plane may start where the source does.
void Opus_DeinterleaveTo(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, ZuUInt32 in_uChannels, const ZuUInt8* in_pPlaneOf,
                         ZuReal32* out_pPlanes, ZuUInt32 in_uPlaneStride);
// Stereo of in_uFrames interleaved frames, the first in_uSkip dropped, into two planes of the frames
// kept (at most 5760) in the same memory: a packet touches the two lengths the decoder wrote, not a
// third. Answers io_pBlock.
ZuReal32* Opus_DeinterleaveStereoWithin(ZuReal32* io_pBlock, ZuUInt32 in_uFrames, ZuUInt32 in_uSkip,
                                        const ZuUInt8* in_pPlaneOf);
// Planes of in_uFrames floats. Vorbis order (family 1) to pipeline order.
void Opus_DeinterleaveAndRemap(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, const ZuChannelConfig& in_config,
                               ZuReal32* out_pPlanes);
// File (WAVE) order of a standard layout to pipeline order: the LFE goes last.
void Opus_DeinterleaveStd(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, const ZuChannelConfig& in_config,
                          ZuReal32* out_pPlanes);
// Channel i to plane i.
void Opus_Deinterleave(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, ZuUInt32 in_uChannels, ZuReal32* out_pPlanes);
// Interleaved floats to interleaved 16-bit PCM in the order streaming plays (ZU::Opus::LoadOrder).
void Opus_RemapAndConvertInt16(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, const ZuChannelConfig& in_config,
                               int in_family, ZuUInt8* out_pDst);
// Interleaved floats to interleaved 16-bit PCM in the same order.
void Opus_ConvertInt16(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, ZuUInt32 in_uChannels, ZuUInt8* out_pDst);
}  // namespace ZU
