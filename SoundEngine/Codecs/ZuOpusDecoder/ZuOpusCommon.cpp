#include "ZuOpusCommon.h"

#include <string.h>

#include "SoundEngine/Codecs/Common/ZuPcm16.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuChannelMapping.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// The guard of the open on this thread, if any (see ZuOpusAllocGuard).
thread_local ZuOpusAllocGuard* t_pGuard = nullptr;

const ZuUInt32 kPieceHeader = 16;  // the piece's size, keeping the data 16-byte aligned

bool InReserve(const ZuOpusAllocGuard* in_pGuard, const void* in_p) {
  const ZuUInt8* p = static_cast<const ZuUInt8*>(in_p);
  return in_pGuard->pReserve && p >= in_pGuard->pReserve && p < in_pGuard->pReserve + ZuOpusAllocGuard::kReserveSize;
}

ZuUInt32 PieceSize(const void* in_p) {
  ZuUInt32 u = 0;
  memcpy(&u, static_cast<const ZuUInt8*>(in_p) - kPieceHeader, sizeof(u));
  return u;
}

// A failed allocation under a guard: noted, and served from the reserve (cleared) while it lasts.
void* Carve(ZuOpusAllocGuard* io_pGuard, size_t in_uSize) {
  io_pGuard->bFailed = true;
  const size_t uNeed = kPieceHeader + ((in_uSize + 15u) & ~(size_t)15u);
  if (!io_pGuard->pReserve || in_uSize > ZuOpusAllocGuard::kReserveSize ||
      uNeed > ZuOpusAllocGuard::kReserveSize - io_pGuard->uUsed)
    return nullptr;
  ZuUInt8* p = io_pGuard->pReserve + io_pGuard->uUsed;
  io_pGuard->uUsed += (ZuUInt32)uNeed;
  ++io_pGuard->uLive;
  const ZuUInt32 uSize = (ZuUInt32)in_uSize;
  memcpy(p, &uSize, sizeof(uSize));
  memset(p + kPieceHeader, 0, in_uSize);
  return p + kPieceHeader;
}

}  // namespace

ZURESULT ZU_op_guard_begin(ZuOpusAllocGuard* out_pGuard) {
  out_pGuard->uUsed = 0;
  out_pGuard->uLive = 0;
  out_pGuard->bFailed = false;
  out_pGuard->pReserve = static_cast<ZuUInt8*>(
      ZU::MemoryMgr::Malign(ZuMemID_Processing, ZuOpusAllocGuard::kReserveSize, 16));
  if (!out_pGuard->pReserve) return ZU_InsufficientMemory;
  t_pGuard = out_pGuard;
  return ZU_Success;
}

void ZU_op_guard_end(ZuOpusAllocGuard* io_pGuard) {
  if (t_pGuard == io_pGuard) t_pGuard = nullptr;
  // A piece still referenced would dangle in a freed block: the reserve is kept rather than that.
  if (io_pGuard->pReserve && io_pGuard->uLive == 0) ZU::MemoryMgr::Free(ZuMemID_Processing, io_pGuard->pReserve);
  io_pGuard->pReserve = nullptr;
}

bool ZU_op_guard_failed() { return t_pGuard && t_pGuard->bFailed; }

extern "C" {

void* ZU_malloc(size_t in_uSize) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, in_uSize);
  return p || !t_pGuard ? p : Carve(t_pGuard, in_uSize);
}

void* ZU_calloc(size_t in_uCount, size_t in_uSize) {
  // The libraries rely on cleared memory; a product that wraps is refused.
  if (in_uSize != 0 && in_uCount > (size_t)-1 / in_uSize) return nullptr;
  const size_t uBytes = in_uCount * in_uSize;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, uBytes);
  if (p) {
    memset(p, 0, uBytes);
    return p;
  }
  return t_pGuard ? Carve(t_pGuard, uBytes) : nullptr;
}

void* ZU_realloc(void* in_p, size_t in_uSize) {
  ZuOpusAllocGuard* g = t_pGuard;
  if (!in_p) return ZU_malloc(in_uSize);
  if (g && InReserve(g, in_p)) {
    // A piece moves out of the reserve (or to a new piece) with its bytes.
    void* q = ZU_malloc(in_uSize);
    if (!q) return nullptr;
    const ZuUInt32 uOld = PieceSize(in_p);
    memcpy(q, in_p, uOld < in_uSize ? uOld : in_uSize);
    --g->uLive;
    return q;
  }
  void* q = ZU::MemoryMgr::Realloc(ZuMemID_Processing, in_p, in_uSize);
  // A failed realloc keeps the old block, which the libraries handle; it is only noted.
  if (!q && g) g->bFailed = true;
  return q;
}

void ZU_free(void* in_p) {
  if (!in_p) return;
  ZuOpusAllocGuard* g = t_pGuard;
  if (g && InReserve(g, in_p)) {
    --g->uLive;
    return;
  }
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_p);
}

}  // extern "C"

namespace ZU {
namespace Opus {

const ZuUInt8 ZU_Opus_wav_permute_matrix_decode[8][8] = {
    {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 4, 1, 2, 3}, {0, 4, 1, 2, 3, 5}, {0, 6, 1, 2, 3, 4, 5},
    {0, 6, 1, 2, 3, 4, 5, 7}};

bool ReadFemFormat(const ZuFileParser::FormatInfo& in_info, WaveFormatOpusFEM& out_format) {
  if (in_info.uFormatSize < kFormatSize || !in_info.pFormat) return false;
  ZuReadCursor c(in_info.pFormat, in_info.uFormatSize);
  WaveFormatOpusFEM& f = out_format;
  f.wFormatTag = c.U16();
  f.nChannels = c.U16();
  f.nSamplesPerSec = c.U32();
  f.nAvgBytesPerSec = c.U32();
  f.nBlockAlign = c.U16();
  f.wBitsPerSample = c.U16();
  f.cbSize = c.U16();
  f.wSamplesPerBlock = c.U16();
  c.U32();  // the stored configuration: the parser's conversion is the one to play
  f.uChannelConfig = in_info.uChannelConfig;
  f.dwTotalPCMFrames = c.U32();
  f.uSeekTableSize = c.U32();
  f.uCodecDelay = c.U16();
  f.uCodecVersion = c.U8();
  f.uMappingFamily = c.U8();
  return c.Ok();
}

bool ReadOggFormat(const ZuFileParser::FormatInfo& in_info, WaveFormatOpus& out_format) {
  if (in_info.uFormatSize < kFormatSize || !in_info.pFormat) return false;
  ZuReadCursor c(in_info.pFormat, in_info.uFormatSize);
  WaveFormatOpus& f = out_format;
  f.wFormatTag = c.U16();
  f.nChannels = c.U16();
  f.nSamplesPerSec = c.U32();
  f.nAvgBytesPerSec = c.U32();
  c.Skip(8);
  c.U32();
  f.uChannelConfig = in_info.uChannelConfig;
  f.dwTotalPCMFrames = c.U32();
  f.dwEndGranuleOffset = c.U32();
  f.dwEndGranulePCM = c.U32();
  return c.Ok();
}

void ChannelConfigToMapping(const ZuChannelConfig& in_config, int& out_mappingFamily, int& out_coupledStreams) {
  out_mappingFamily = 255;
  out_coupledStreams = 0;
  if (in_config.eConfigType != ZU_ChannelConfigType_Standard) return;
  switch (in_config.uChannelMask) {
    case 0x4:
      out_mappingFamily = 0;
      break;
    case 0x3:
      out_mappingFamily = 0;
      out_coupledStreams = 1;
      break;
    case 0x7:
      out_mappingFamily = 1;
      out_coupledStreams = 1;
      break;
    case 0x603:
    case 0x607:
    case 0x60F:
      out_mappingFamily = 1;
      out_coupledStreams = 2;
      break;
    case 0x63F:
      out_mappingFamily = 1;
      out_coupledStreams = 3;
      break;
    default:
      break;
  }
}

bool ValidateFormat(const WaveFormatOpusFEM* in_pFormat) {
  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(in_pFormat->uChannelConfig);
  int family = 0, coupled = 0;
  ChannelConfigToMapping(cfg, family, coupled);
  return in_pFormat->uCodecVersion == 1 && in_pFormat->nChannels != 0 && cfg.uNumChannels == in_pFormat->nChannels &&
         in_pFormat->uMappingFamily == family && in_pFormat->uSeekTableSize != 0;
}

void WriteChannelMapping(ZuUInt32 in_uChannels, const ZuUInt8* in_pMapping, ZuUInt8* out_pMapping) {
  memset(out_pMapping, 255, 255);
  for (ZuUInt32 i = 0; i < in_uChannels && i < 255; ++i) out_pMapping[i] = in_pMapping ? in_pMapping[i] : (ZuUInt8)i;
}

void StreamOrder(const ZuChannelConfig& in_config, int in_family, ZuUInt8* out_plane) {
  const ZuUInt32 n = in_config.uNumChannels;
  for (ZuUInt32 i = 0; i < n; ++i) {
    if (in_family == 1)
      out_plane[i] = ZuVorbisChannelMappingFunc(in_config, (ZuUInt8)i);
    else if (in_config.eConfigType == ZU_ChannelConfigType_Standard)
      out_plane[i] = ZuWaveChannelMappingFunc(in_config, (ZuUInt8)i);
    else
      out_plane[i] = (ZuUInt8)i;
    if (out_plane[i] >= n) out_plane[i] = (ZuUInt8)i;
  }
}

void LoadOrder(const ZuChannelConfig& in_config, int in_family, ZuUInt8* out_slot) {
  const ZuUInt32 n = in_config.uNumChannels;
  for (ZuUInt32 i = 0; i < n; ++i) out_slot[i] = (ZuUInt8)i;
  if (in_family != 1 || in_config.eConfigType != ZU_ChannelConfigType_Standard) return;
  for (ZuUInt32 i = 0; i < n; ++i) {
    const ZuUInt8 uPlane = ZuVorbisChannelMappingFunc(in_config, (ZuUInt8)i);
    for (ZuUInt32 w = 0; w < n; ++w)
      if (ZuWaveChannelMappingFunc(in_config, (ZuUInt8)w) == uPlane) out_slot[i] = (ZuUInt8)w;
  }
}

}  // namespace Opus
}  // namespace ZU

namespace ZU {

void Opus_DeinterleaveTo(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, ZuUInt32 in_uChannels, const ZuUInt8* in_pPlaneOf,
                         ZuReal32* out_pPlanes, ZuUInt32 in_uPlaneStride) {
  if (in_uChannels == 2) {
    // Stereo, the common case, four frames per vector.
    ZuReal32* p0 = out_pPlanes + (size_t)(in_pPlaneOf ? in_pPlaneOf[0] : 0) * in_uPlaneStride;
    ZuReal32* p1 = out_pPlanes + (size_t)(in_pPlaneOf ? in_pPlaneOf[1] : 1) * in_uPlaneStride;
    const ZuReal32* pSrc = in_pSrc;
    ZuUInt32 uLeft = in_uFrames;
    for (; uLeft >= 8; uLeft -= 8, pSrc += 16, p0 += 8, p1 += 8) {
      ZuSimd::V4F32 a0, b0, a1, b1;
      ZuSimd::LoadF32Pairs(pSrc, a0, b0);
      ZuSimd::LoadF32Pairs(pSrc + 8, a1, b1);
      ZuSimd::Store(p0, a0);
      ZuSimd::Store(p0 + 4, a1);
      ZuSimd::Store(p1, b0);
      ZuSimd::Store(p1 + 4, b1);
    }
    for (; uLeft; --uLeft, pSrc += 2) {
      *p0++ = pSrc[0];
      *p1++ = pSrc[1];
    }
    return;
  }
  for (ZuUInt32 c = 0; c < in_uChannels; ++c) {
    ZuReal32* pPlane = out_pPlanes + (size_t)(in_pPlaneOf ? in_pPlaneOf[c] : c) * in_uPlaneStride;
    const ZuReal32* pSrc = in_pSrc + c;
    for (ZuUInt32 f = 0; f < in_uFrames; ++f) pPlane[f] = pSrc[(size_t)f * in_uChannels];
  }
}

namespace {

// Frame f of m sits at 2f. The first half's frames are read front to back and their first-plane
// samples packed below them; their second channel would be overwritten, so it waits in out_pHeld. The
// later frames lie at or past m, above every place the first plane takes, and move back to front:
// each second-plane sample's place (m + f) lies above every sample still to be read.
// Eight interleaved frames (loaded before anything is stored) to the two planes' places.
template <bool tSwap>
inline void SplitEight(const ZuReal32* in_pSrc, ZuReal32* out_p0, ZuReal32* out_p1) {
  ZuSimd::V4F32 a0, b0, a1, b1;
  ZuSimd::LoadF32Pairs(in_pSrc, a0, b0);
  ZuSimd::LoadF32Pairs(in_pSrc + 8, a1, b1);
  ZuSimd::Store(out_p0, tSwap ? b0 : a0);
  ZuSimd::Store(out_p0 + 4, tSwap ? b1 : a1);
  ZuSimd::Store(out_p1, tSwap ? a0 : b0);
  ZuSimd::Store(out_p1 + 4, tSwap ? a1 : b1);
}

template <bool tSwap>
inline void SplitOne(const ZuReal32* in_pSrc, ZuReal32* out_p0, ZuReal32* out_p1) {
  const ZuReal32 x = in_pSrc[tSwap], y = in_pSrc[!tSwap];
  *out_p0 = x;
  *out_p1 = y;
}

template <bool tSwap>
void DeinterleaveStereoWithin(ZuReal32* io_pBlock, ZuUInt32 in_uFrames, ZuReal32* out_pHeld) {
  const ZuUInt32 uHalf = (in_uFrames + 1) / 2;
  const ZuReal32* pSrc = io_pBlock;
  ZuReal32* p0 = io_pBlock;
  ZuReal32* pHeld = out_pHeld;
  ZuUInt32 uLeft = uHalf;
  for (; uLeft >= 8; uLeft -= 8, pSrc += 16, p0 += 8, pHeld += 8) SplitEight<tSwap>(pSrc, p0, pHeld);
  for (; uLeft; --uLeft, pSrc += 2) SplitOne<tSwap>(pSrc, p0++, pHeld++);
  // From the end down to the half.
  pSrc = io_pBlock + 2 * (size_t)in_uFrames;
  p0 = io_pBlock + in_uFrames;
  ZuReal32* p1 = p0 + in_uFrames;
  for (uLeft = in_uFrames - uHalf; uLeft >= 8; uLeft -= 8) {
    pSrc -= 16;
    p0 -= 8;
    p1 -= 8;
    SplitEight<tSwap>(pSrc, p0, p1);
  }
  for (; uLeft; --uLeft) {
    pSrc -= 2;
    SplitOne<tSwap>(pSrc, --p0, --p1);
  }
  memcpy(io_pBlock + in_uFrames, out_pHeld, uHalf * sizeof(ZuReal32));
}

}  // namespace

// Apart from the caller, whose frame is live while the decoder runs: the held half is on the stack
// only here, and it is the same memory for every voice.
__attribute__((noinline)) ZuReal32* Opus_DeinterleaveStereoWithin(ZuReal32* io_pBlock, ZuUInt32 in_uFrames,
                                                                   ZuUInt32 in_uSkip, const ZuUInt8* in_pPlaneOf) {
  ZuReal32 held[(Opus::kMaxPacketSamples + 1) / 2];
  ZuUInt32 uFrames = in_uSkip < in_uFrames ? in_uFrames - in_uSkip : 0;
  if (uFrames > Opus::kMaxPacketSamples) uFrames = Opus::kMaxPacketSamples;
  // Dropped frames are rare (the pre-skip, a seek): the kept ones move to the front first.
  if (in_uSkip && uFrames) memmove(io_pBlock, io_pBlock + 2 * (size_t)in_uSkip, 2 * (size_t)uFrames * sizeof(ZuReal32));
  if (in_pPlaneOf && in_pPlaneOf[0])
    DeinterleaveStereoWithin<true>(io_pBlock, uFrames, held);
  else
    DeinterleaveStereoWithin<false>(io_pBlock, uFrames, held);
  return io_pBlock;
}

void Opus_DeinterleaveAndRemap(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, const ZuChannelConfig& in_config,
                               ZuReal32* out_pPlanes) {
  ZuUInt8 plane[255];
  Opus::StreamOrder(in_config, 1, plane);
  Opus_DeinterleaveTo(in_pSrc, in_uFrames, in_config.uNumChannels, plane, out_pPlanes, in_uFrames);
}

void Opus_DeinterleaveStd(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, const ZuChannelConfig& in_config,
                          ZuReal32* out_pPlanes) {
  ZuUInt8 plane[255];
  Opus::StreamOrder(in_config, 0, plane);
  Opus_DeinterleaveTo(in_pSrc, in_uFrames, in_config.uNumChannels, plane, out_pPlanes, in_uFrames);
}

void Opus_Deinterleave(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, ZuUInt32 in_uChannels, ZuReal32* out_pPlanes) {
  Opus_DeinterleaveTo(in_pSrc, in_uFrames, in_uChannels, nullptr, out_pPlanes, in_uFrames);
}

void Opus_RemapAndConvertInt16(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, const ZuChannelConfig& in_config,
                               int in_family, ZuUInt8* out_pDst) {
  ZuUInt8 slot[255];
  Opus::LoadOrder(in_config, in_family, slot);
  ZuWritePcm16(out_pDst, in_pSrc, in_config.uNumChannels, 1, in_uFrames, in_config.uNumChannels, slot);
}

void Opus_ConvertInt16(const ZuReal32* in_pSrc, ZuUInt32 in_uFrames, ZuUInt32 in_uChannels, ZuUInt8* out_pDst) {
  ZuWritePcm16(out_pDst, in_pSrc, in_uChannels, 1, in_uFrames, in_uChannels, nullptr);
}

}  // namespace ZU
