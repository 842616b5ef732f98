/*
 * Builds one gain curve from the modulators that act on volume or make-up gain and multiplies
 * every channel of the voice's buffer by it. ConsumeBuffer checks that there is something to work
 * on, Execute counts and lists the modulators, and ApplyModsToVolume hands them to a kernel. That
 * kernel, Loops::Apply, forms the product block by block, audio-rate buffers first and
 * control-rate ramps after, then applies it to the channels. The loops are written once and built
 * over native or scalar operations, so a change to their arithmetic reaches both.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLVolAutmNode.h"

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

constexpr ZuModulatorPropSet kVolumeProps = (1ull << ZuPropID_Volume) | (1ull << ZuPropID_MakeUpGain);

// The modulators' product is formed once per block of frames and then applied to every channel, so
// each channel is read and written once whatever the number of modulators.
constexpr ZuUInt32 kBlock = 256;

// S supplies the 4-lane operations. Where a loop takes the flag first, true means that g holds
// nothing yet: the factor is stored instead of multiplied in, which saves filling g with 1
// beforehand.
template <class S>
struct Loops {
  typedef typename S::V V;
  // Rounds down to whole groups of four: 10 gives 8, and the scalar loops take the last 2 frames.
  static ZuUInt32 Vec(ZuUInt32 n) { return n & ~3u; }

  static void Fill1(ZuReal32* g, ZuUInt32 n) {
    for (ZuUInt32 s = 0; s < n; ++s) g[s] = 1.f;
  }
  static void MulBuf(ZuReal32* g, const ZuReal32* b, ZuModulatorXfrm x, ZuUInt32 n, bool first) {
    const V scale = S::Set(x.m_fScale), offset = S::Set(x.m_fOffset);
    const ZuUInt32 nv = Vec(n);
    ZuUInt32 s = 0;
    if (first) {
      for (; s < nv; s += 4) S::Store(g + s, S::Add(S::Mul(S::Load(b + s), scale), offset));
      for (; s < n; ++s) g[s] = b[s] * x.m_fScale + x.m_fOffset;
    } else {
      for (; s < nv; s += 4) S::Store(g + s, S::Mul(S::Load(g + s), S::Add(S::Mul(S::Load(b + s), scale), offset)));
      for (; s < n; ++s) g[s] = g[s] * (b[s] * x.m_fScale + x.m_fOffset);
    }
  }
  // Frame s0 + s gets start + (s0 + s) x inc: the index is exact in f32, so no error builds up.
  static void MulRamp(ZuReal32* g, ZuReal32 start, ZuReal32 inc, ZuUInt32 s0, ZuUInt32 n, bool first) {
    // A ramp from 1 to 0 over 1000 frames has inc = -0.001, so the second block, with s0 = 256,
    // begins at 0.744. The end value itself is not reached: frame 999 gets 0.001.
    const V vStart = S::Set(start), vInc = S::Set(inc), four = S::Set(4.f);
    const ZuReal32 f0 = (ZuReal32)s0;
    V idx = S::Set4(f0, f0 + 1.f, f0 + 2.f, f0 + 3.f);
    const ZuUInt32 nv = Vec(n);
    ZuUInt32 s = 0;
    for (; s < nv; s += 4, idx = S::Add(idx, four)) {
      const V r = S::Add(vStart, S::Mul(idx, vInc));
      S::Store(g + s, first ? r : S::Mul(S::Load(g + s), r));
    }
    for (; s < n; ++s) {
      const ZuReal32 r = start + (ZuReal32)(s0 + s) * inc;
      g[s] = first ? r : g[s] * r;
    }
  }
  static void MulInto(ZuReal32* x, const ZuReal32* g, ZuUInt32 n) {
    const ZuUInt32 nv = Vec(n);
    ZuUInt32 s = 0;
    for (; s < nv; s += 4) S::Store(x + s, S::Mul(S::Load(x + s), S::Load(g + s)));
    for (; s < n; ++s) x[s] = x[s] * g[s];
  }

  static void Apply(ZuAudioBuffer& io_buffer, const ZuModulatorXfrm* in_pXfrms, const ZuModulatorGain* in_pGains,
                    ZuReal32* const* in_ppBuffers, ZuUInt32 in_uNumBuffers, ZuUInt32 in_uNumGains,
                    ZuUInt32 in_uBufFrames, ZuUInt32 in_uGainFrames) {
    const ZuUInt32 uChannels = io_buffer.NumChannels();
    if (!uChannels || !io_buffer.pData) return;
    // Without buffers their length must not count, or frames past the ramps would be visited only
    // to be multiplied by 1.
    if (!in_uNumBuffers) in_uBufFrames = 0;
    // A flat gain of 1 changes nothing; the others keep their slot.
    ZuUInt32 uActiveGains = 0;
    for (ZuUInt32 k = 0; k < in_uNumGains; ++k)
      if (in_pGains[k].fStart != 1.f || in_pGains[k].fEnd != 1.f) ++uActiveGains;
    // If there are no buffers either, uTotal becomes 0 and the audio is left untouched.
    if (!uActiveGains) in_uGainFrames = 0;
    const ZuUInt32 uTotal = in_uBufFrames > in_uGainFrames ? in_uBufFrames : in_uGainFrames;
    alignas(16) ZuReal32 g[kBlock];
    for (ZuUInt32 c0 = 0; c0 < uTotal; c0 += kBlock) {
      const ZuUInt32 len = uTotal - c0 < kBlock ? uTotal - c0 : kBlock;
      // The part of this block that each kind covers. With 512 buffer frames and 300 ramp frames,
      // the second block has len = 256, lb = 256 and lg = 300 - 256 = 44. The comparison with c0
      // comes first because the unsigned subtraction would wrap.
      const ZuUInt32 lb = in_uBufFrames > c0 ? (in_uBufFrames - c0 < len ? in_uBufFrames - c0 : len) : 0;
      const ZuUInt32 lg = in_uGainFrames > c0 ? (in_uGainFrames - c0 < len ? in_uGainFrames - c0 : len) : 0;
      bool first = true;
      // When one kind ends inside or before this block, its factors cannot fill all of g. Starting
      // from 1 lets the frames past its end keep just the other kind's gain. Otherwise the first
      // factor stored covers all len frames.
      if ((in_uBufFrames && lb < len) || (in_uGainFrames && lg < len)) {
        Fill1(g, len);
        first = false;
      }
      for (ZuUInt32 k = 0; k < in_uNumBuffers && lb; ++k) {
        MulBuf(g, in_ppBuffers[k] + c0, in_pXfrms[k], lb, first);
        first = false;
      }
      for (ZuUInt32 k = 0; k < in_uNumGains && lg; ++k) {
        const ZuModulatorGain& r = in_pGains[k];
        if (r.fStart == 1.f && r.fEnd == 1.f) continue;
        // The slope is taken over the whole of in_uGainFrames, not over the block, so the ramp
        // runs on smoothly from block to block. A nonzero lg implies a nonzero divisor.
        MulRamp(g, r.fStart, (r.fEnd - r.fStart) / (ZuReal32)in_uGainFrames, c0, lg, first);
        first = false;
      }
      for (ZuUInt32 c = 0; c < uChannels; ++c) MulInto(io_buffer.GetChannel(c) + c0, g, len);
    }
  }
};


// The vector operations of one form of the SIMD layer.
#define ZU_VOLAUTM_OPS(NAME, FORM)                                                                                 \
  struct NAME {                                                                                                    \
    typedef FORM::V4F32 V;                                                                                         \
    static V Load(const ZuReal32* p) { return FORM::Load(p); }                                                     \
    static void Store(ZuReal32* p, const V& a) { FORM::Store(p, a); }                                              \
    static V Set(ZuReal32 f) { return FORM::Set(f); }                                                              \
    static V Set4(ZuReal32 a, ZuReal32 b, ZuReal32 c, ZuReal32 d) { return FORM::Set4(a, b, c, d); }               \
    static V Add(const V& a, const V& b) { return FORM::Add(a, b); }                                               \
    static V Mul(const V& a, const V& b) { return FORM::Mul(a, b); }                                               \
  };
ZU_VOLAUTM_OPS(NativeOps, ZuSimd::Native)
ZU_VOLAUTM_OPS(ScalarOps, ZuSimd::Scalar)
#undef ZU_VOLAUTM_OPS

}  // namespace

const ZuVolAutmKernels& ZuVolAutmKernels::Native() {
  static const ZuVolAutmKernels k = {&Loops<NativeOps>::Apply};
  return k;
}

const ZuVolAutmKernels& ZuVolAutmKernels::Scalar() {
  static const ZuVolAutmKernels k = {&Loops<ScalarOps>::Apply};
  return k;
}

void CZuVPLVolAutmNode::ConsumeBuffer(ZuVPLState& io_state) {
  if (!io_state.HasData() || !m_pPBI || !m_pPBI->m_ModulatorData.m_pData) return;
  Execute(io_state);
}

void CZuVPLVolAutmNode::Execute(ZuVPLState& io_state) {
  const CZuModulatorPBIData* pData = m_pPBI ? m_pPBI->m_ModulatorData.m_pData : nullptr;
  if (!pData) return;
  ZuUInt32 uBuffers = 0, uGains = 0;
  pData->GetNumAutomatedModulators(kVolumeProps, uBuffers, uGains);
  if (!uBuffers && !uGains) return;
  // An instance stopped without a stop offset, or terminated by the stop, gets a single flat gain
  // from the modulators' control-rate output, and no audio-rate buffer is read. Start and end are
  // equal, so the ramp has slope 0.
  if (m_pPBI->m_bWasStopped && (m_pPBI->m_ulStopOffset == CZuPBI::kNoStopOffset || m_pPBI->m_bTerminatedByStop)) {
    const ZuReal32 g = pData->GetCtrlRateOutput(kVolumeProps);
    const ZuModulatorGain flat = {g, g};
    ApplyModsToVolume(io_state, nullptr, &flat, nullptr, 0, 1);
    return;
  }
  ZuModulatorXfrm xfrmsStack[kStackModulators];
  ZuModulatorGain gainsStack[kStackModulators];
  ZuReal32* buffersStack[kStackModulators];
  ZuModulatorXfrm* pXfrms = xfrmsStack;
  ZuModulatorGain* pGains = gainsStack;
  ZuReal32** ppBuffers = buffersStack;
  // Transforms and buffer pointers are parallel arrays read with the same index, so both
  // allocations must succeed before either replaces its stack array.
  if (uBuffers > kStackModulators) {
    ZuModulatorXfrm* x = ZU::TempAlloc::AudioRenderArray<ZuModulatorXfrm>(uBuffers);
    ZuReal32** b = ZU::TempAlloc::AudioRenderArray<ZuReal32*>(uBuffers);
    if (x && b) {
      pXfrms = x;
      ppBuffers = b;
    } else {
      uBuffers = kStackModulators;  // without scratch memory the modulators beyond the stack's are left out
    }
  }
  if (uGains > kStackModulators) {
    ZuModulatorGain* g = ZU::TempAlloc::AudioRenderArray<ZuModulatorGain>(uGains);
    if (g) pGains = g;
    else uGains = kStackModulators;
  }
  // The counts may have been cut above; they are passed on so that the lists match the arrays'
  // sizes.
  pData->GetBufferList(kVolumeProps, pXfrms, pGains, ppBuffers, uBuffers, uGains);
  ApplyModsToVolume(io_state, pXfrms, pGains, ppBuffers, uBuffers, uGains);
}

void CZuVPLVolAutmNode::ApplyModsToVolume(ZuVPLState& io_state, const ZuModulatorXfrm* in_pXfrms,
                                          const ZuModulatorGain* in_pGains, ZuReal32* const* in_ppBuffers,
                                          ZuUInt32 in_uNumBuffers, ZuUInt32 in_uNumGains,
                                          const ZuVolAutmKernels& in_kernels) {
  // With uMaxFrames = 512 and uValidFrames = 300, the ramps go from start to end within 300 frames
  // while the buffers act on all 512.
  in_kernels.Apply(io_state, in_pXfrms, in_pGains, in_ppBuffers, in_uNumBuffers, in_uNumGains, io_state.uMaxFrames,
                   io_state.uValidFrames);
}
