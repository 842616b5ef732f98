#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFX.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXGainRamp.h"
#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFXFactory.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

using namespace ZuParametricEQ;

IZuPlugin* CreateZuParametricEQFX(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuParametricEQFX);
}

IZuPluginParam* CreateZuParametricEQFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuParameterEQFXParams);
}

ZU::IZuPluginServiceMixer* CZuParametricEQFX::s_mixerService = nullptr;
ZU::IZuPluginServiceHashTable* CZuParametricEQFX::s_hashIdxService = nullptr;

namespace {

const ZuUInt32 kValueSize = sizeof(CZuParametricEQFX::ParamEqBiquadMems);
// Channels filtered by one call of the mixer service; the pointers live on the stack.
const ZuUInt32 kBatch = 64;

// Bank levels are unclamped; the gain must stay finite.
ZuReal32 OutputGain(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -144.0f, 144.0f)); }

bool SkipsLFE(const ZuAudioBuffer* in_pBuffer, bool in_bProcessLFE) {
  return !in_bProcessLFE && ZU::ChannelConfig::HasLFE(in_pBuffer->channelConfig);
}

ZuUInt32 FilteredChannels(const ZuAudioBuffer* in_pBuffer, bool in_bProcessLFE) {
  const ZuUInt32 n = in_pBuffer->NumChannels();
  return n > 0 && SkipsLFE(in_pBuffer, in_bProcessLFE) ? n - 1 : n;
}

// One batch of channels that share a length, through the mixer service band by band.
struct Batch {
  ZuReal32* planes[kBatch];
  CZuParametricEQFX::ParamEqBiquadMems* mems[kBatch];
  ZuUInt32 uCount = 0;
  ZuUInt32 uFrames = 0;
};

// The mixer's filters forget memories this small at the end of a call; so do the paired bands.
const ZuReal32 kMemoryFloor = 1e-30f;

ZuReal32 FlushMemory(ZuReal32 in_f) { return fabsf(in_f) < kMemoryFloor ? 0.f : in_f; }

// One vector of biquads in transposed direct form II, with the operations of the mixer's filters in
// their order (so the same bits), and the last two inputs and outputs for the memories.
struct BandLanes {
  ZuSimd::V4F32 b0, b1, b2, a1, a2, s1, s2;
  ZuSimd::V4F32 x1, x2, y1, y2;

  ZuSimd::V4F32 Recur(ZuSimd::V4F32 x) {
    using namespace ZuSimd;
    const V4F32 y = Add(Mul(b0, x), s1);
    s1 = Add(Sub(Mul(b1, x), Mul(a1, y)), s2);
    s2 = Sub(Mul(b2, x), Mul(a2, y));
    return y;
  }
  // Lanes outside in_mask keep their states.
  ZuSimd::V4F32 RecurMasked(ZuSimd::V4F32 x, ZuSimd::V4I32 in_mask) {
    using namespace ZuSimd;
    const V4F32 o1 = s1, o2 = s2;
    const V4F32 y = Recur(x);
    s1 = Select(in_mask, s1, o1);
    s2 = Select(in_mask, s2, o2);
    x2 = Select(in_mask, x1, x2);
    x1 = Select(in_mask, x, x1);
    y2 = Select(in_mask, y1, y2);
    y1 = Select(in_mask, y, y1);
    return y;
  }
};

// Two channels through two or three bands in one pass. Vector a holds the first band of both
// channels in lanes 0-1 and the second in lanes 2-3, vector b the third in lanes 0-1 (2-3 repeat
// them). In step t band k filters frame t - k from band k-1's output of step t-1, so the bands'
// recursions overlap instead of each waiting for the whole buffer of the one before; each band
// still filters the same frames in the same order with the same operations. The first and last
// steps (where some bands have no frame) mask the states; the last two also keep the memories.
template <int NB>
class PairedBands {
 public:
  PairedBands(const ZU::ZuBiquadCoefficients* const* in_ppCoefs, ZU::ZuBiquadMemories* const* in_ppMems0,
              ZU::ZuBiquadMemories* const* in_ppMems1) {
    Begin(m_a, in_ppCoefs[0], in_ppCoefs[1], in_ppMems0[0], in_ppMems1[0], in_ppMems0[1], in_ppMems1[1]);
    if (NB == 3)
      Begin(m_b, in_ppCoefs[2], in_ppCoefs[2], in_ppMems0[2], in_ppMems1[2], in_ppMems0[2], in_ppMems1[2]);
    m_yA = ZuSimd::Set(0.f);
  }

  void Run(ZuReal32* io_p0, ZuReal32* io_p1, ZuUInt32 in_uFrames) {
    using namespace ZuSimd;
    const ZuInt32 n = (ZuInt32)in_uFrames, lag = NB - 1;
    // Whole steps of four from frame 4 (aligned loads of the input) while every band has a frame and
    // none is within two of its last.
    const ZuInt32 fastEnd = n >= 10 ? 4 + ((n - 6) & ~3) : 0;
    ZuInt32 t = 0;
    for (; t < 4 && t < n + lag; ++t) Edge(io_p0, io_p1, t, n);
    for (; t < fastEnd; t += 4) {
      const V4F32 xa = Load(io_p0 + t), xb = Load(io_p1 + t);
      const V4F32 z0 = ZipLo(xa, xb), z1 = ZipHi(xa, xb);
      const V4F32 o0 = Fast(LowHalves(z0, m_yA));
      const V4F32 o1 = Fast(HighHalves(z0, SwapHalves(m_yA)));
      const V4F32 o2 = Fast(LowHalves(z1, m_yA));
      const V4F32 o3 = Fast(HighHalves(z1, SwapHalves(m_yA)));
      V4F32 c0, c1;
      Unzip(LowHalves(o0, o1), LowHalves(o2, o3), c0, c1);
      Store(io_p0 + t - lag, c0);
      Store(io_p1 + t - lag, c1);
    }
    for (; t < n + lag; ++t) Edge(io_p0, io_p1, t, n);
  }

  void End(ZU::ZuBiquadMemories* const* io_ppMems0, ZU::ZuBiquadMemories* const* io_ppMems1) const {
    Save(m_a, 0, *io_ppMems0[0]);
    Save(m_a, 1, *io_ppMems1[0]);
    Save(m_a, 2, *io_ppMems0[1]);
    Save(m_a, 3, *io_ppMems1[1]);
    if (NB == 3) {
      Save(m_b, 0, *io_ppMems0[2]);
      Save(m_b, 1, *io_ppMems1[2]);
    }
  }

 private:
  static void Begin(BandLanes& out_l, const ZU::ZuBiquadCoefficients* in_pLo, const ZU::ZuBiquadCoefficients* in_pHi,
                    const ZU::ZuBiquadMemories* m0, const ZU::ZuBiquadMemories* m1, const ZU::ZuBiquadMemories* m2,
                    const ZU::ZuBiquadMemories* m3) {
    using namespace ZuSimd;
    out_l.b0 = Set4(in_pLo->fB0, in_pLo->fB0, in_pHi->fB0, in_pHi->fB0);
    out_l.b1 = Set4(in_pLo->fB1, in_pLo->fB1, in_pHi->fB1, in_pHi->fB1);
    out_l.b2 = Set4(in_pLo->fB2, in_pLo->fB2, in_pHi->fB2, in_pHi->fB2);
    out_l.a1 = Set4(in_pLo->fA1, in_pLo->fA1, in_pHi->fA1, in_pHi->fA1);
    out_l.a2 = Set4(in_pLo->fA2, in_pLo->fA2, in_pHi->fA2, in_pHi->fA2);
    out_l.x1 = Set4(m0->fX1, m1->fX1, m2->fX1, m3->fX1);
    out_l.x2 = Set4(m0->fX2, m1->fX2, m2->fX2, m3->fX2);
    out_l.y1 = Set4(m0->fY1, m1->fY1, m2->fY1, m3->fY1);
    out_l.y2 = Set4(m0->fY2, m1->fY2, m2->fY2, m3->fY2);
    // The states from the memories, as the mixer's filters start a call.
    out_l.s1 = Sub(Sub(Add(Mul(out_l.b1, out_l.x1), Mul(out_l.b2, out_l.x2)), Mul(out_l.a1, out_l.y1)),
                   Mul(out_l.a2, out_l.y2));
    out_l.s2 = Sub(Mul(out_l.b2, out_l.x1), Mul(out_l.a2, out_l.y1));
  }
  static void Save(const BandLanes& in_l, int in_lane, ZU::ZuBiquadMemories& out_m) {
    out_m.fY2 = FlushMemory(ZuSimd::Lane(in_l.y2, in_lane));
    out_m.fY1 = FlushMemory(ZuSimd::Lane(in_l.y1, in_lane));
    out_m.fX2 = FlushMemory(ZuSimd::Lane(in_l.x2, in_lane));
    out_m.fX1 = FlushMemory(ZuSimd::Lane(in_l.x1, in_lane));
  }
  static ZuSimd::V4I32 Valid(ZuInt32 in_frameLo, ZuInt32 in_frameHi, ZuInt32 n) {
    const ZuInt32 lo = in_frameLo >= 0 && in_frameLo < n ? -1 : 0, hi = in_frameHi >= 0 && in_frameHi < n ? -1 : 0;
    return ZuSimd::SetI4(lo, lo, hi, hi);
  }
  // Every band has a frame: band 1 takes band 0's last output, band 2 band 1's.
  ZuSimd::V4F32 Fast(ZuSimd::V4F32 in_inA) {
    using namespace ZuSimd;
    if (NB == 3) {
      const V4F32 out = m_b.Recur(HighHalves(m_yA, m_yA));
      m_yA = m_a.Recur(in_inA);
      return out;
    }
    m_yA = m_a.Recur(in_inA);
    return HighHalves(m_yA, m_yA);
  }
  void Edge(ZuReal32* io_p0, ZuReal32* io_p1, ZuInt32 t, ZuInt32 n) {
    using namespace ZuSimd;
    const V4F32 x = t < n ? Set4(io_p0[t], io_p1[t], 0.f, 0.f) : Set(0.f);
    V4F32 out = Set(0.f);
    if (NB == 3) out = m_b.RecurMasked(HighHalves(m_yA, m_yA), Valid(t - 2, t - 2, n));
    m_yA = m_a.RecurMasked(LowHalves(x, m_yA), Valid(t, t - 1, n));
    if (NB == 2) out = HighHalves(m_yA, m_yA);
    const ZuInt32 f = t - (NB - 1);
    if (f >= 0 && f < n) {
      io_p0[f] = Lane(out, 0);
      io_p1[f] = Lane(out, 1);
    }
  }

  BandLanes m_a, m_b;
  ZuSimd::V4F32 m_yA;
};

template <int NB>
void RunPairedBands(const ZU::ZuBiquadCoefficients* const* in_ppCoefs, ZU::ZuBiquadMemories* const* in_ppMems0,
                    ZU::ZuBiquadMemories* const* in_ppMems1, ZuReal32* io_p0, ZuReal32* io_p1, ZuUInt32 in_uFrames) {
  PairedBands<NB> bands(in_ppCoefs, in_ppMems0, in_ppMems1);
  bands.Run(io_p0, io_p1, in_uFrames);
  bands.End(in_ppMems0, in_ppMems1);
}

}  // namespace

ZuUInt64 CZuParametricEQFX::ChannelKey(ZuUInt64 in_uObjectKey, ZuUInt32 in_uChannel) {
  ZuUInt64 k = (in_uObjectKey & 0x00FFFFFFFFFFFFFFull) | ((ZuUInt64)(in_uChannel & 0xFF) << 56);
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

CZuParametricEQFX::CZuParametricEQFX()
    : m_pSharedParams(nullptr),
      m_pAllocator(nullptr),
      m_fSampleRate(48000.0f),
      m_fPrevGain(1.0f),
      m_bPrevOnOff{false, false, false},
      m_pbSlotUnused(nullptr),
      m_pUnusedKeys(nullptr),
      m_uSlotScratch(0) {
  memset(&m_objectBiquadMems, 0, sizeof(m_objectBiquadMems));
  memset(m_biquadCoefs, 0, sizeof(m_biquadCoefs));
}

ZURESULT CZuParametricEQFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                                 IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  if (!s_mixerService || !s_hashIdxService) {
    ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
    if (pGlobal) {
      s_mixerService = static_cast<ZU::IZuPluginServiceMixer*>(pGlobal->GetPluginService(PluginServiceType_Mixer));
      s_hashIdxService =
          static_cast<ZU::IZuPluginServiceHashTable*>(pGlobal->GetPluginService(PluginServiceType_HashTable));
    } else {
      // Hosts without a global context (tools, tests) reach the same engine-wide services directly.
      s_mixerService = ZU::GetPluginServiceMixer();
      s_hashIdxService = ZU::GetPluginServiceHashTable();
    }
    if (!s_mixerService || !s_hashIdxService) {
      s_mixerService = nullptr;
      s_hashIdxService = nullptr;
      return ZU_Fail;
    }
  }
  m_pSharedParams = static_cast<CZuParameterEQFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  if (!m_pSharedParams || !m_pAllocator) return ZU_InvalidParameter;
  m_pSharedParams->SetAllDirty();
  m_bPrevOnOff[0] = m_bPrevOnOff[1] = m_bPrevOnOff[2] = false;
  m_fSampleRate = (ZuReal32)io_rFormat.uSampleRate;
  m_fPrevGain = OutputGain(m_pSharedParams->m_Params.fOutputLevel);
  const ZuChannelConfig config = io_rFormat.channelConfig;
  const ZuUInt32 uReserve = config.eConfigType == ZU_ChannelConfigType_Objects ? 8 : config.uNumChannels;
  return s_hashIdxService->InitBase(&m_objectBiquadMems, m_pAllocator, uReserve, kValueSize, 4);
}

ZURESULT CZuParametricEQFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (s_hashIdxService) s_hashIdxService->Term(&m_objectBiquadMems, m_pAllocator ? m_pAllocator : in_pAllocator);
  if (m_pUnusedKeys) in_pAllocator->Free(m_pUnusedKeys);
  m_pbSlotUnused = nullptr;
  m_pUnusedKeys = nullptr;
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuParametricEQFX::Reset() {
  const ZU::ZuHashTable64& t = m_objectBiquadMems;
  if (t.pValues) memset(t.pValues, 0, (size_t)t.uNumReservedEntries * t.uValueElementSize);
  return ZU_Success;
}

ZURESULT CZuParametricEQFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
  out_rPluginInfo.bCanProcessObjects = true;
  out_rPluginInfo.bUsesGainAttribute = true;
  return ZU_Success;
}

// Single precision throughout, each set divided by its a0. Inputs are bounded first: a frequency in
// [1 Hz, 0.45 fs], Q at least 0.01 and a gain within +-96 dB (NaN at the lower bound), so that no
// design divides by zero.
void CZuParametricEQFX::ComputeBiquadCoefs(ZuBandNumber in_eBand, const EQModuleParams* in_pParams) {
  const ZuReal32 fs = m_fSampleRate > 0.0f ? m_fSampleRate : 48000.0f;
  const ZuReal32 f = ZU::ZuPluginClamp(in_pParams->fFrequency, 1.0f, 0.45f * fs);
  const ZuReal32 Q = ZU::ZuPluginClamp(in_pParams->fQFactor, 0.01f, 3.4028235e38f);
  const ZuReal32 gain = ZU::ZuPluginClamp(in_pParams->fGain, -96.0f, 96.0f);
  const ZuReal32 w = 6.2831855f * f / fs;
  const ZuReal32 A = ZuMath::FastPow10(gain * 0.025f);
  const ZuReal32 cw = cosf(w), sw = sinf(w);
  ZuReal32 b0, b1, b2, a0 = 1.0f, a1, a2;
  switch (in_pParams->eFilterType) {
    case ZUFILTERTYPE_HIPASS: {
      const ZuReal32 K = tanf(3.1415927f * f / fs);
      b0 = 1.0f / (1.0f + 1.4142135f * K + K * K);
      b2 = b0;
      b1 = -2.0f * b0;
      a1 = -2.0f * b0 * (1.0f - K * K);
      a2 = b0 * (1.0f - 1.4142135f * K + K * K);
      break;
    }
    case ZUFILTERTYPE_BANDPASS: {
      const ZuReal32 alpha = sw / (2.0f * Q);
      a0 = 1.0f + alpha;
      b0 = alpha;
      b1 = 0.0f;
      b2 = -alpha;
      a1 = -2.0f * cw;
      a2 = 1.0f - alpha;
      break;
    }
    case ZUFILTERTYPE_NOTCH: {
      const ZuReal32 alpha = sw / (2.0f * Q);
      a0 = 1.0f + alpha;
      b0 = 1.0f;
      b1 = -2.0f * cw;
      b2 = 1.0f;
      a1 = -2.0f * cw;
      a2 = 1.0f - alpha;
      break;
    }
    case ZUFILTERTYPE_LOWSHELF: {
      const ZuReal32 s = 1.4142135f * sqrtf(A) * sw;
      b0 = A * ((A + 1.0f) - (A - 1.0f) * cw + s);
      b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cw);
      b2 = A * ((A + 1.0f) - (A - 1.0f) * cw - s);
      a0 = (A + 1.0f) + (A - 1.0f) * cw + s;
      a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cw);
      a2 = (A + 1.0f) + (A - 1.0f) * cw - s;
      break;
    }
    case ZUFILTERTYPE_HISHELF: {
      const ZuReal32 s = 1.4142135f * sqrtf(A) * sw;
      b0 = A * ((A + 1.0f) + (A - 1.0f) * cw + s);
      b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cw);
      b2 = A * ((A + 1.0f) + (A - 1.0f) * cw - s);
      a0 = (A + 1.0f) - (A - 1.0f) * cw + s;
      a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cw);
      a2 = (A + 1.0f) - (A - 1.0f) * cw - s;
      break;
    }
    case ZUFILTERTYPE_PEAKINGEQ: {
      const ZuReal32 alpha = sw / (2.0f * Q);
      b0 = 1.0f + alpha * A;
      b1 = -2.0f * cw;
      b2 = 1.0f - alpha * A;
      a0 = 1.0f + alpha / A;
      a1 = -2.0f * cw;
      a2 = 1.0f - alpha / A;
      break;
    }
    default: {  // ZUFILTERTYPE_LOWPASS and every type outside 1 to 6
      const ZuReal32 t = 1.0f / tanf(3.1415927f * f / fs);
      b0 = 1.0f / (1.0f + 1.4142135f * t + t * t);
      b2 = b0;
      b1 = 2.0f * b0;
      a1 = 2.0f * b0 * (1.0f - t * t);
      a2 = b0 * (1.0f - 1.4142135f * t + t * t);
      break;
    }
  }
  ZU::ZuBiquadCoefficients& c = m_biquadCoefs[in_eBand];
  c.fB0 = b0 / a0;
  c.fB1 = b1 / a0;
  c.fB2 = b2 / a0;
  c.fA1 = a1 / a0;
  c.fA2 = a2 / a0;
}

bool CZuParametricEQFX::GrowSlotScratch() {
  const ZuUInt32 uSlots = m_objectBiquadMems.uNumReservedEntries;
  if (uSlots <= m_uSlotScratch) return true;
  // One block: the keys first (8-byte aligned), then the flags.
  void* p = m_pAllocator->Malloc((size_t)uSlots * (sizeof(ZuUInt64) + sizeof(bool)), __FILE__, __LINE__);
  if (!p) return false;
  if (m_pUnusedKeys) m_pAllocator->Free(m_pUnusedKeys);
  m_pUnusedKeys = static_cast<ZuUInt64*>(p);
  m_pbSlotUnused = reinterpret_cast<bool*>(m_pUnusedKeys + uSlots);
  m_uSlotScratch = uSlots;
  return true;
}

void CZuParametricEQFX::ExecuteBiquads(unsigned int in_uNumChannels, const ZuAudioObjects& io_objects,
                                       bool in_bProcessLFE, const bool* in_pbOnOff) {
  ZU::ZuHashTable64& table = m_objectBiquadMems;
  // Every channel's memories first: adding may move the table, so no value is held across an add.
  for (ZuUInt32 o = 0; o < io_objects.uNumObjects; ++o) {
    const ZuAudioBuffer* pBuffer = io_objects.ppObjectBuffers[o];
    if (!pBuffer || pBuffer->uValidFrames == 0) continue;
    const ZuUInt64 uObjectKey = io_objects.ppObjects && io_objects.ppObjects[o] ? io_objects.ppObjects[o]->key : o;
    const ZuUInt32 n = FilteredChannels(pBuffer, in_bProcessLFE);
    for (ZuUInt32 c = 0; c < n; ++c) {
      const ZuUInt64 key = ChannelKey(uObjectKey, c);
      if (ZU::HashTable::Find(&table, key)) continue;
      void* pValue = s_hashIdxService->AddKey(&table, m_pAllocator, key);
      if (!pValue) return;
      memset(pValue, 0, kValueSize);
    }
  }
  // Without room to record the slots in use, nothing is filtered (as for a failed add).
  if (!GrowSlotScratch()) return;
  if (table.uNumReservedEntries) memcpy(m_pbSlotUnused, table.pbSlotOccupied, table.uNumReservedEntries);
  Batch batch;
  ZuUInt32 uGathered = 0;
  auto flush = [&]() {
    if (batch.uCount == 0) return;
    ZU::ZuBiquadCoefficients* coefs[kBatch];
    ZU::ZuBiquadMemories* mems[kBatch];
    const ZU::ZuBiquadCoefficients* onCoefs[ZU_PARAMETRICEQ_NUM_BANDS];
    ZuUInt32 onBands[ZU_PARAMETRICEQ_NUM_BANDS];
    ZuUInt32 uOn = 0;
    for (ZuUInt32 band = 0; band < ZU_PARAMETRICEQ_NUM_BANDS; ++band)
      if (in_pbOnOff[band]) {
        onCoefs[uOn] = &m_biquadCoefs[band];
        onBands[uOn++] = band;
      }
    // Two or three bands: channels in pairs through all of them in one pass; what is left (one band,
    // an odd last channel) through the mixer service band by band.
    ZuUInt32 uFirst = 0;
    if (uOn >= 2) {
      for (; uFirst + 2 <= batch.uCount; uFirst += 2) {
        ZU::ZuBiquadMemories* m0[ZU_PARAMETRICEQ_NUM_BANDS];
        ZU::ZuBiquadMemories* m1[ZU_PARAMETRICEQ_NUM_BANDS];
        for (ZuUInt32 k = 0; k < uOn; ++k) {
          m0[k] = &batch.mems[uFirst]->bqMems[onBands[k]];
          m1[k] = &batch.mems[uFirst + 1]->bqMems[onBands[k]];
        }
        ZuReal32* p0 = batch.planes[uFirst];
        ZuReal32* p1 = batch.planes[uFirst + 1];
        if (uOn == 3)
          RunPairedBands<3>(onCoefs, m0, m1, p0, p1, batch.uFrames);
        else
          RunPairedBands<2>(onCoefs, m0, m1, p0, p1, batch.uFrames);
      }
    }
    for (ZuUInt32 band = 0; band < ZU_PARAMETRICEQ_NUM_BANDS && uFirst < batch.uCount; ++band) {
      if (!in_pbOnOff[band]) continue;
      for (ZuUInt32 i = uFirst; i < batch.uCount; ++i) {
        coefs[i - uFirst] = &m_biquadCoefs[band];
        mems[i - uFirst] = &batch.mems[i]->bqMems[band];
      }
      ZuUInt32 uFrames = batch.uFrames;
      s_mixerService->ProcessInterpBiquadFilter(batch.planes + uFirst, batch.planes + uFirst, coefs, mems, &uFrames, 1,
                                                batch.uCount - uFirst);
    }
    batch.uCount = 0;
  };
  for (ZuUInt32 o = 0; o < io_objects.uNumObjects; ++o) {
    ZuAudioBuffer* pBuffer = io_objects.ppObjectBuffers[o];
    if (!pBuffer || pBuffer->uValidFrames == 0) continue;
    const ZuUInt64 uObjectKey = io_objects.ppObjects && io_objects.ppObjects[o] ? io_objects.ppObjects[o]->key : o;
    // A batch shares one length: an object buffer of another length starts a new batch.
    if (batch.uCount && batch.uFrames != pBuffer->uMaxFrames) flush();
    batch.uFrames = pBuffer->uMaxFrames;
    const ZuUInt32 n = FilteredChannels(pBuffer, in_bProcessLFE);
    for (ZuUInt32 c = 0; c < n; ++c) {
      const ZuUInt32 slot = ZU::HashTable::Detail::FindSlot(table, ChannelKey(uObjectKey, c));
      if (slot >= table.uNumReservedEntries) continue;
      m_pbSlotUnused[slot] = false;
      batch.planes[batch.uCount] = pBuffer->GetChannel(c);
      batch.mems[batch.uCount] = reinterpret_cast<ParamEqBiquadMems*>(ZU::HashTable::Detail::ValueAt(table, slot));
      ++uGathered;
      if (++batch.uCount == kBatch) flush();
    }
  }
  flush();
  (void)in_uNumChannels;
  // Forget the channels that went away once the table is clearly larger than the load.
  if (uGathered < (table.uNumUsedEntries * 7) / 8) {
    ZuUInt32 uForget = 0;
    for (ZuUInt32 s = 0; s < table.uNumReservedEntries; ++s)
      if (m_pbSlotUnused[s]) m_pUnusedKeys[uForget++] = table.pKeys[s];
    for (ZuUInt32 i = 0; i < uForget; ++i) s_hashIdxService->RemoveKey(&table, m_pUnusedKeys[i]);
  }
}

void CZuParametricEQFX::Execute(const ZuAudioObjects& io_objects) {
  if (!m_pSharedParams) return;
  ZuParametricEQFXParams& p = m_pSharedParams->m_Params;
  ZU::ZuHashTable64& table = m_objectBiquadMems;
  bool bAnyOn = false;
  for (ZuUInt32 b = 0; b < ZU_PARAMETRICEQ_NUM_BANDS; ++b) {
    if (m_pSharedParams->m_bBandDirty[b]) {
      ComputeBiquadCoefs((ZuBandNumber)b, &p.Band[b]);
      m_pSharedParams->m_bBandDirty[b] = false;
    }
    const bool bOn = p.Band[b].bOnOff;
    // A band switched on starts from silence in every memory set.
    if (!m_bPrevOnOff[b] && bOn && table.uNumReservedEntries) {
      for (ZuUInt32 s = 0; s < table.uNumReservedEntries; ++s)
        memset(&reinterpret_cast<ParamEqBiquadMems*>(ZU::HashTable::Detail::ValueAt(table, s))->bqMems[b], 0,
               sizeof(ZU::ZuBiquadMemories));
    }
    m_bPrevOnOff[b] = bOn;
    bAnyOn = bAnyOn || bOn;
  }
  if (bAnyOn) {
    unsigned int uChannels = 0;
    for (ZuUInt32 o = 0; o < io_objects.uNumObjects; ++o) {
      ZuAudioBuffer* pBuffer = io_objects.ppObjectBuffers[o];
      if (!pBuffer || pBuffer->uValidFrames == 0) continue;
      const ZuUInt32 uValid = pBuffer->uValidFrames, uMax = pBuffer->uMaxFrames;
      if (uValid < uMax)
        for (ZuUInt32 c = 0; c < pBuffer->NumChannels(); ++c)
          memset(pBuffer->GetChannel(c) + uValid, 0, (uMax - uValid) * sizeof(ZuReal32));
      pBuffer->uValidFrames = (ZuUInt16)uMax;
      uChannels += pBuffer->NumChannels();
    }
    ExecuteBiquads(uChannels, io_objects, p.bProcessLFE, m_bPrevOnOff);
  }
  const ZuReal32 fGain = OutputGain(p.fOutputLevel);
  if (m_fPrevGain == 1.0f && fGain == 1.0f) return;
  for (ZuUInt32 o = 0; o < io_objects.uNumObjects; ++o) {
    if (p.bProcessLFE) {
      if (!io_objects.ppObjects || !io_objects.ppObjects[o]) continue;
      ZuRamp& ramp = io_objects.ppObjects[o]->cumulativeGain;
      ramp.fPrev *= m_fPrevGain;
      ramp.fNext *= fGain;
      continue;
    }
    ZuAudioBuffer* pBuffer = io_objects.ppObjectBuffers[o];
    if (!pBuffer) continue;
    const ZuUInt32 n = FilteredChannels(pBuffer, false);
    for (ZuUInt32 c = 0; c < n; ++c) ZU::ZuFXApplyGainRamp(pBuffer->GetChannel(c), pBuffer->uValidFrames, m_fPrevGain, fGain);
  }
  m_fPrevGain = fGain;
}
