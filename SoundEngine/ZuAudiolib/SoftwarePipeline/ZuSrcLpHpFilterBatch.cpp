// The voice filter's batch: the records are examined, the filters sorted by what they have to do this
// buffer, each list handed to the biquad kernels in bounded groups, and the records moved on.
//
// The list a filter belongs to is a function of its records once they were examined; nothing that
// the lists' steps change feeds it (the offset-fade flag is set at the end of the buffer), so every
// list finds its filters by scanning the batch and no per-batch array grows with the batch. The
// sorting of the first filters is kept for those scans, so that they do not examine each filter again.
#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilterInternal.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"

namespace ZU {

namespace {

inline ZuUInt32 MinU(ZuUInt32 a, ZuUInt32 b) { return a < b ? a : b; }
inline bool IsActive(ZuReal32 in_fValue) { return in_fValue > kZuBqfActiveThreshold; }
inline ZuUInt32 RowStride(ZuUInt32 in_uNumOutputs) { return (in_uNumOutputs + 3u) & ~3u; }

void ZeroMemories(ZuBiquadMemories* io_pMems, ZuUInt32 in_uNumChannels) {
  for (ZuUInt32 c = 0; c < in_uNumChannels; ++c) io_pMems[c] = ZuBiquadMemories{};
}

// The last two samples a stage produced, followed across the spans of a channel.
struct LastTwo {
  ZuReal32 f2, f1;
  void Follow(const ZuReal32* in_p, ZuUInt32 in_n) {
    if (in_n >= 2) {
      f2 = in_p[in_n - 2];
      f1 = in_p[in_n - 1];
    } else if (in_n == 1) {
      f2 = f1;
      f1 = in_p[0];
    }
  }
};

}  // namespace

// ---- the batch ----

void ZuLpHpFilterBatch::InitStages() {
  fSampleRate = (ZuReal32)ZuAudioLibSettings::g_pipelineCoreFrequency;
  const ZuUInt32 period = ZuAudioLibSettings::g_uLpfUpdatePeriod ? ZuAudioLibSettings::g_uLpfUpdatePeriod : 8;
  ZuUInt32 stages = ZuAudioLibSettings::g_uNumBlockToReachTarget ? ZuAudioLibSettings::g_uNumBlockToReachTarget : 1;
  stages = MinU(stages, kMaxInterpStages);
  ZuUInt32 covered = 0;
  uNumStages = 0;
  for (ZuUInt32 j = 0; j < stages && covered < uFrames; ++j) {
    // The last stage takes whatever is left, for buffers longer than the engine's frame.
    const ZuUInt32 len = j + 1 == stages ? uFrames - covered : MinU(period, uFrames - covered);
    covered += len;
    uStageFrames[uNumStages] = len;
    uStageEnd[uNumStages] = covered;
    ++uNumStages;
  }
}

ZuLpHpFilterList ZuLpHpFilterBatch::Classify(ZuUInt32 in_i) const { return ClassifyWith(in_i, Channels(in_i)); }

ZuReal32 ZuLpHpFilterBatch::StageValue(const ZuBQFParams& in_params, ZuUInt32 in_uStage) const {
  if (uStageEnd[in_uStage] >= uFrames) return in_params.fTargetPar;  // the last stage is at the target
  return in_params.fCurrentPar +
         (in_params.fTargetPar - in_params.fCurrentPar) * (ZuReal32)uStageEnd[in_uStage] / (ZuReal32)uFrames;
}

// ---- the records' rules ----

template <class Policy>
bool ProcessBqfUpdate(ZuBQFParams& io_params, ZuBiquadCoefficients& out_coefs, ZuBiquadMemories* io_pMems,
                      ZuUInt32 in_uNumChannels, ZuReal32 in_fSampleRate) {
  if (!io_params.bTargetDirty) return io_params.bBypass;
  io_params.bTargetDirty = 0;
  if (io_params.bFirstSet) {
    io_params.bFirstSet = 0;
    io_params.fCurrentPar = io_params.fTargetPar;
    if (IsActive(io_params.fTargetPar)) {
      io_params.bBypass = 0;
      io_params.iNextBypass = 0;
      Policy::ComputeCoefs(io_params.fTargetPar, in_fSampleRate, out_coefs);
    } else {
      if (!io_params.bBypass) io_params.bDcRemoved = 0;
      io_params.bBypass = 1;
      ZeroMemories(io_pMems, in_uNumChannels);
    }
  } else if (IsActive(io_params.fCurrentPar) || IsActive(io_params.fTargetPar)) {
    io_params.iNextBypass = 0;
    io_params.bBypass = 0;
  } else {
    if (!io_params.bBypass) io_params.bDcRemoved = 0;
    io_params.bBypass = 1;
  }
  return io_params.bBypass;
}

template bool ProcessBqfUpdate<ZuLpfParamEval>(ZuBQFParams&, ZuBiquadCoefficients&, ZuBiquadMemories*, ZuUInt32,
                                               ZuReal32);
template bool ProcessBqfUpdate<ZuHpfParamEval>(ZuBQFParams&, ZuBiquadCoefficients&, ZuBiquadMemories*, ZuUInt32,
                                               ZuReal32);

void PostProcessNonInterpBqf(ZuBQFParams& io_params) {
  if (io_params.iNextBypass <= 0) return;
  if (--io_params.iNextBypass == 0) {
    if (!io_params.bBypass) io_params.bDcRemoved = 0;
    io_params.bBypass = 1;
  }
}

void PostProcessInterpBqf(ZuBQFParams& io_params) {
  if (!Interpolates(io_params)) {
    PostProcessNonInterpBqf(io_params);
    return;
  }
  io_params.fCurrentPar = io_params.fTargetPar;
  if (!IsActive(io_params.fCurrentPar)) io_params.iNextBypass = 4;
}

template <class Policy>
void CalculateInterpBiquadCoefficients(const ZuBQFParams& in_params, const ZuLpHpFilterBatch& in_batch,
                                       ZuBiquadCoefficients* out_pCoefs) {
  for (ZuUInt32 j = 0; j < in_batch.uNumStages; ++j)
    Policy::ComputeCoefs(in_batch.StageValue(in_params, j), in_batch.fSampleRate, out_pCoefs[j]);
}

template void CalculateInterpBiquadCoefficients<ZuLpfParamEval>(const ZuBQFParams&, const ZuLpHpFilterBatch&,
                                                                ZuBiquadCoefficients*);
template void CalculateInterpBiquadCoefficients<ZuHpfParamEval>(const ZuBQFParams&, const ZuLpHpFilterBatch&,
                                                                ZuBiquadCoefficients*);

// ---- groups and kernel calls ----

// Up to kMaxGroupFilters filters of one list, in the list's order, with their per-stage coefficient
// sets (slot k, stage s at k x stages + s; a one-stage list keeps its active stage's sets in lp).
struct CZuSrcLpHpFilterInternal::Group {
  ZuUInt16 indices[kMaxGroupFilters];
  ZuUInt32 channels[kMaxGroupFilters];  // the batch's Channels() of each slot's filter
  ZuLpHpFilterPairOperationList pair;
  ZuLpHpFilterNonPairOperationList single;
  bool bPair;
  ZuBiquadCoefficients lp[kMaxGroupStageSets];
  ZuBiquadCoefficients hp[kMaxGroupStageSets];

  ZuUInt32 Count() const { return bPair ? pair.uNumSrcs : single.uHpfEndIdx; }
  void Reset(bool in_bPair) {
    bPair = in_bPair;
    pair = ZuLpHpFilterPairOperationList{indices, 0, 0};
    single = ZuLpHpFilterNonPairOperationList{indices, 0, 0, 0};
  }
};

// The per-channel arrays of one kernel call. Coefficient rows are filled uCap wide and packed to
// the call's channel count before the call.
struct CZuSrcLpHpFilterInternal::Call {
  const ZuLpHpFilterBatch* pBatch;
  bool bPair;
  bool bMix;
  ZuUInt32 uCap;
  ZuUInt32 uStages;
  ZuUInt32 uChannels;
  ZuUInt32 stageFrames[kMaxInterpStages];
  ZuReal32* ins[kMaxCallChannels];
  ZuReal32* outs[kMaxCallChannels];
  ZuBiquadMemories* mem1[kMaxCallChannels];
  ZuBiquadMemories* mem2[kMaxCallChannels];
  ZuRamp att[kMaxCallChannels];
  const ZuReal32* prev[kMaxCallChannels];
  const ZuReal32* next[kMaxCallChannels];
  ZuBiquadCoefficients* coefs1[kMaxCallCoefPointers];
  ZuBiquadCoefficients* coefs2[kMaxCallCoefPointers];

  void Begin(const ZuLpHpFilterBatch& in_batch, bool in_bPair, bool in_bMix, bool in_bInterp) {
    pBatch = &in_batch;
    bPair = in_bPair;
    bMix = in_bMix;
    uStages = in_bInterp ? in_batch.uNumStages : 1;
    if (in_bInterp)
      memcpy(stageFrames, in_batch.uStageFrames, uStages * sizeof(ZuUInt32));
    else
      stageFrames[0] = in_batch.uFrames;
    uCap = MinU(kMaxCallChannels, kMaxCallCoefPointers / uStages);
    uChannels = 0;
  }
  bool Full() const { return uChannels == uCap; }
  // Channel c of filter i, whose source plane is in_pIn: its planes, its gains when mixing; the caller
  // fills the coefficient rows.
  ZuUInt32 AddChannel(ZuUInt32 in_i, ZuUInt32 in_c, ZuReal32* in_pIn, ZuBiquadMemories* in_pMem1,
                      ZuBiquadMemories* in_pMem2) {
    const ZuUInt32 k = uChannels++;
    ins[k] = in_pIn;
    mem1[k] = in_pMem1;
    mem2[k] = in_pMem2;
    if (bMix)
      SetGains(k, in_i, in_c);
    else
      outs[k] = pBatch->ppDest[in_i]->GetChannel(in_c);
    return k;
  }
  // A channel unfiltered, for FlushMix: no memories, its gain ramp and its matrix rows.
  void AddMixInput(ZuReal32* in_pIn, ZuRamp in_att, const ZuReal32* in_pPrev, const ZuReal32* in_pNext) {
    const ZuUInt32 k = uChannels++;
    ins[k] = in_pIn;
    att[k] = in_att;
    prev[k] = in_pPrev;
    next[k] = in_pNext;
  }
  void SetGains(ZuUInt32 in_k, ZuUInt32 in_i, ZuUInt32 in_c) {
    const size_t row = (size_t)in_c * RowStride(pBatch->uNumOutputs);
    att[in_k] = pBatch->pAttenuations[in_i];
    prev[in_k] = pBatch->ppPrev[in_i] + row;
    next[in_k] = pBatch->ppNext[in_i] + row;
  }
  void Flush() {
    const ZuUInt32 n = uChannels;
    if (n == 0) return;
    for (ZuUInt32 s = 1; s < uStages; ++s)
      for (ZuUInt32 c = 0; c < n; ++c) {
        coefs1[s * n + c] = coefs1[s * uCap + c];
        if (bPair) coefs2[s * n + c] = coefs2[s * uCap + c];
      }
    const ZuLpHpFilterKernels& k = *pBatch->pKernels;
    ZuReal32** outPlanes = const_cast<ZuReal32**>(pBatch->pOutPlanes);
    if (!bMix && bPair)
      k.ProcessPairedInterpBiquadFilter(ins, outs, coefs1, mem1, coefs2, mem2, stageFrames, uStages, n);
    else if (!bMix)
      k.ProcessInterpBiquadFilter(ins, outs, coefs1, mem1, stageFrames, uStages, n);
    else if (bPair)
      k.ProcessPairedInterpBiquadFilterAndMix(ins, coefs1, mem1, coefs2, mem2, outPlanes, att, prev, next, stageFrames,
                                              uStages, n, pBatch->uNumOutputs);
    else
      k.ProcessInterpBiquadFilterAndMix(ins, coefs1, mem1, outPlanes, att, prev, next, stageFrames, uStages, n,
                                        pBatch->uNumOutputs);
    uChannels = 0;
  }
  // Unfiltered inputs into the destination (the mixing bypass).
  void FlushMix() {
    if (uChannels == 0) return;
    pBatch->pKernels->ProcessMix(ins, const_cast<ZuReal32**>(pBatch->pOutPlanes), att, prev, next, pBatch->uFrames,
                                 uChannels, pBatch->uNumOutputs);
    uChannels = 0;
  }
};

bool CZuSrcLpHpFilterInternal::Collect(const ZuLpHpFilterBatch& in_batch, ZuLpHpFilterList in_list,
                                       ZuUInt32& io_uCursor, ZuUInt32 in_uMaxFilters, Group& out_group) {
  const bool bPair = in_list != ZuLpHpList_NonInterp && in_list != ZuLpHpList_Interp;
  out_group.Reset(bPair);
  // The lists and the cursor are worked on in locals: the stores into the group's arrays could
  // otherwise alias them, and every step would reload them.
  ZuLpHpFilterPairOperationList pair = out_group.pair;
  ZuLpHpFilterNonPairOperationList single = out_group.single;
  ZuUInt32* channels = out_group.channels;
  const ZuUInt32 end = in_batch.uNumInputs;
  ZuUInt32 cursor = io_uCursor;
  for (; cursor < end && (bPair ? pair.uNumSrcs : single.uHpfEndIdx) < in_uMaxFilters; ++cursor) {
    ZuUInt32 ch;
    if (in_batch.Sorted(cursor, ch) != in_list) continue;
    const ZuUInt16 i = (ZuUInt16)cursor;
    // The channel counts follow the indices through the lists' reordering.
    if (bPair) {
      channels[pair.uNumSrcs] = ch;
      pair.Add(i, ch);
    } else if (in_batch.ppFilters[i]->GetHPFParams().bBypass) {
      if (single.uHpfEndIdx != single.uLpfEndIdx) channels[single.uHpfEndIdx] = channels[single.uLpfEndIdx];
      channels[single.uLpfEndIdx] = ch;
      single.AddLpf(i, ch);
    } else {
      channels[single.uHpfEndIdx] = ch;
      single.AddHpf(i, ch);
    }
  }
  io_uCursor = cursor;
  out_group.pair = pair;
  out_group.single = single;
  return out_group.Count() != 0;
}

void CZuSrcLpHpFilterInternal::CalculateInterpPairCoefs(const ZuLpHpFilterBatch& in_batch, Group& io_group) {
  const ZuUInt32 stages = in_batch.uNumStages;
  for (ZuUInt32 k = 0; k < io_group.Count(); ++k) {
    const CZuSrcLpHpFilter* f = in_batch.ppFilters[io_group.indices[k]];
    if (Interpolates(f->GetLPFParams()))
      CalculateInterpBiquadCoefficients<ZuLpfParamEval>(f->GetLPFParams(), in_batch, io_group.lp + (size_t)k * stages);
    if (Interpolates(f->GetHPFParams()))
      CalculateInterpBiquadCoefficients<ZuHpfParamEval>(f->GetHPFParams(), in_batch, io_group.hp + (size_t)k * stages);
  }
}

void CZuSrcLpHpFilterInternal::CalculateInterpCoefs(const ZuLpHpFilterBatch& in_batch, Group& io_group) {
  const ZuUInt32 stages = in_batch.uNumStages;
  for (ZuUInt32 k = 0; k < io_group.Count(); ++k) {
    const CZuSrcLpHpFilter* f = in_batch.ppFilters[io_group.indices[k]];
    ZuBiquadCoefficients* out = io_group.lp + (size_t)k * stages;
    if (k < io_group.single.uLpfEndIdx) {
      if (Interpolates(f->GetLPFParams()))
        CalculateInterpBiquadCoefficients<ZuLpfParamEval>(f->GetLPFParams(), in_batch, out);
    } else if (Interpolates(f->GetHPFParams())) {
      CalculateInterpBiquadCoefficients<ZuHpfParamEval>(f->GetHPFParams(), in_batch, out);
    }
  }
}

template <bool kMix, ZuLpHpFilterList kList>
void CZuSrcLpHpFilterInternal::ExecuteFilterList(ZuLpHpFilterBatch& io_batch) {
  constexpr bool kInterp = kList == ZuLpHpList_InterpPair || kList == ZuLpHpList_Interp;
  constexpr bool kPair = kList == ZuLpHpList_InterpPair || kList == ZuLpHpList_NonInterpPair;
  const ZuUInt32 stages = kInterp ? io_batch.uNumStages : 1;
  const ZuUInt32 maxFilters = kInterp ? MinU(kMaxGroupFilters, kMaxGroupStageSets / stages) : kMaxGroupFilters;
  Group group;
  Call call;
  ZuUInt32 cursor = 0;
  while (Collect(io_batch, kList, cursor, maxFilters, group)) {
    if (kInterp) {
      if (kPair)
        CalculateInterpPairCoefs(io_batch, group);
      else
        CalculateInterpCoefs(io_batch, group);
    }
    call.Begin(io_batch, kPair, kMix, kInterp);
    for (ZuUInt32 slot = 0; slot < group.Count(); ++slot) {
      const ZuUInt32 i = group.indices[slot];
      CZuSrcLpHpFilter* f = io_batch.ppFilters[i];
      ZuInternalBQFState* st = f->GetState();
      // One-stage lists: the low-pass-only part comes first.
      const bool lpActive = kPair || slot < group.single.uLpfEndIdx;
      const ZuBQFParams& p1 = lpActive ? f->GetLPFParams() : f->GetHPFParams();
      ZuBiquadMemories* mems1 = lpActive ? st->m_pLPFMems : st->m_pHPFMems;
      ZuBiquadCoefficients* steady1 = lpActive ? &st->m_LPFCoefs : &st->m_HPFCoefs;
      ZuBiquadCoefficients* sets1 = kInterp && Interpolates(p1) ? group.lp + (size_t)slot * stages : nullptr;
      ZuBiquadCoefficients* sets2 =
          kInterp && kPair && Interpolates(f->GetHPFParams()) ? group.hp + (size_t)slot * stages : nullptr;
      const ZuUInt32 ch = group.channels[slot];
      for (ZuUInt32 c = 0; c < ch; ++c) {
        if (call.Full()) call.Flush();
        const ZuUInt32 k =
            call.AddChannel(i, c, io_batch.ppSrc[i]->GetChannel(c), mems1 + c, kPair ? st->m_pHPFMems + c : nullptr);
        for (ZuUInt32 s = 0; s < stages; ++s) {
          call.coefs1[s * call.uCap + k] = sets1 ? sets1 + s : steady1;
          if (kPair) call.coefs2[s * call.uCap + k] = sets2 ? sets2 + s : &st->m_HPFCoefs;
        }
      }
    }
    call.Flush();
    // A later steady buffer continues with the target's coefficients; a bypassed stage starts,
    // when it becomes active, from what the active one saw (low-pass output, high-pass input).
    for (ZuUInt32 slot = 0; slot < group.Count(); ++slot) {
      CZuSrcLpHpFilter* f = io_batch.ppFilters[group.indices[slot]];
      ZuInternalBQFState* st = f->GetState();
      const bool lpActive = kPair || slot < group.single.uLpfEndIdx;
      if (kInterp) {
        if (lpActive && Interpolates(f->GetLPFParams()))
          st->m_LPFCoefs = group.lp[(size_t)slot * stages + stages - 1];
        if (!lpActive && Interpolates(f->GetHPFParams()))
          st->m_HPFCoefs = group.lp[(size_t)slot * stages + stages - 1];
        if (kPair && Interpolates(f->GetHPFParams())) st->m_HPFCoefs = group.hp[(size_t)slot * stages + stages - 1];
      }
      if (!kPair) {
        const ZuUInt32 ch = f->GetChannelConfig().uNumChannels;
        for (ZuUInt32 c = 0; c < ch; ++c) {
          if (lpActive) {
            const ZuBiquadMemories& m = st->m_pLPFMems[c];
            st->m_pHPFMems[c] = ZuBiquadMemories{m.fY2, m.fY1, m.fY2, m.fY1};
          } else {
            const ZuBiquadMemories& m = st->m_pHPFMems[c];
            st->m_pLPFMems[c] = ZuBiquadMemories{m.fX2, m.fX1, m.fX2, m.fX1};
          }
        }
      }
    }
  }
}

template <bool kMix>
void CZuSrcLpHpFilterInternal::ExecuteNonInterpPairFilterMix(ZuLpHpFilterBatch& io_batch) {
  ExecuteFilterList<kMix, ZuLpHpList_NonInterpPair>(io_batch);
}
template <bool kMix>
void CZuSrcLpHpFilterInternal::ExecuteNonInterpFilterMix(ZuLpHpFilterBatch& io_batch) {
  ExecuteFilterList<kMix, ZuLpHpList_NonInterp>(io_batch);
}
template <bool kMix>
void CZuSrcLpHpFilterInternal::ExecuteInterpPairFilterMix(ZuLpHpFilterBatch& io_batch) {
  ExecuteFilterList<kMix, ZuLpHpList_InterpPair>(io_batch);
}
template <bool kMix>
void CZuSrcLpHpFilterInternal::ExecuteInterpFilterMix(ZuLpHpFilterBatch& io_batch) {
  ExecuteFilterList<kMix, ZuLpHpList_Interp>(io_batch);
}

namespace {

// A bypassed filter's memories follow its input, as if both stages had passed it through. The
// memories are found from the state block and the filter's channel count (its layout), not through
// the state's pointers, whose line the walk then does not read.
inline void FollowBypassedInput(ZuInternalBQFState* io_pState, ZuUInt32 in_uFilterChannels, ZuUInt32 in_c,
                                const ZuReal32* in_pIn, ZuUInt32 in_n) {
  ZuBiquadMemories* pLp = io_pState->LPFMems();
  LastTwo last = {0.f, pLp[in_c].fX1};
  last.Follow(in_pIn, in_n);
  const ZuBiquadMemories m = {last.f2, last.f1, last.f2, last.f1};
  pLp[in_c] = m;
  io_pState->HPFMems(in_uFilterChannels)[in_c] = m;
}

}  // namespace

template <bool kMix>
void CZuSrcLpHpFilterInternal::ExecuteBypassFilterMix(ZuLpHpFilterBatch& io_batch) {
  const ZuUInt32 n = io_batch.uFrames;
  if (!kMix) {
    // Each filter on its own, in batch order: no kernel call to gather channels for.
    for (ZuUInt32 i = 0; i < io_batch.uNumInputs; ++i) {
      ZuUInt32 ch;
      if (io_batch.Sorted(i, ch) != ZuLpHpList_Bypass) continue;
      const CZuSrcLpHpFilter* f = io_batch.ppFilters[i];
      ZuInternalBQFState* st = f->GetState();
      const ZuUInt32 uFilterCh = f->GetChannelConfig().uNumChannels;
      ZuAudioBuffer* src = io_batch.ppSrc[i];
      ZuAudioBuffer* dst = io_batch.ppDest[i];
      // In place (the voices' filters) there is nothing to copy.
      const bool bCopy = dst != src;
      for (ZuUInt32 c = 0; c < ch; ++c) {
        const ZuReal32* s = src->GetChannel(c);
        if (bCopy) {
          ZuReal32* d = dst->GetChannel(c);
          if (d != s) memmove(d, s, n * sizeof(ZuReal32));
        }
        FollowBypassedInput(st, uFilterCh, c, s, n);
      }
    }
    return;
  }
  // The filters straight from the batch, a call whenever it is full: the mix adds the inputs in
  // order, so where a call ends does not change the result. The batch's arrays in locals: the
  // stores into the call could alias them and would make every channel reload them.
  Call call;
  call.Begin(io_batch, false, kMix, false);
  const ZuUInt32 end = io_batch.uNumInputs;
  CZuSrcLpHpFilter* const* ppFilters = io_batch.ppFilters;
  ZuAudioBuffer* const* ppSrc = io_batch.ppSrc;
  const ZuRamp* pAtt = io_batch.pAttenuations;
  const ZuReal32* const* ppPrev = io_batch.ppPrev;
  const ZuReal32* const* ppNext = io_batch.ppNext;
  const size_t stride = RowStride(io_batch.uNumOutputs);
  for (ZuUInt32 i = 0; i < end; ++i) {
    ZuUInt32 ch;
    if (io_batch.Sorted(i, ch) != ZuLpHpList_Bypass) continue;
    const CZuSrcLpHpFilter* f = ppFilters[i];
    ZuInternalBQFState* st = f->GetState();
    const ZuUInt32 uFilterCh = f->GetChannelConfig().uNumChannels;
    ZuAudioBuffer* src = ppSrc[i];
    for (ZuUInt32 c = 0; c < ch; ++c) {
      ZuReal32* s = src->GetChannel(c);
      if (call.Full()) call.FlushMix();
      call.AddMixInput(s, pAtt[i], ppPrev[i] + c * stride, ppNext[i] + c * stride);
      FollowBypassedInput(st, uFilterCh, c, s, n);
    }
  }
  call.FlushMix();
}

// ---- offset fade to bypass ----

void CZuSrcLpHpFilterInternal::ProcessSingleChannelBiquad(const ZuLpHpFilterKernels& in_k, ZuReal32* in_pIn,
                                                          ZuReal32* out_pOut, ZuBiquadCoefficients** in_ppCoefs,
                                                          ZuBiquadMemories* io_pMems, ZuUInt32* in_pPieceFrames,
                                                          ZuUInt32 in_uPieces) {
  in_k.ProcessInterpBiquadFilter(&in_pIn, &out_pOut, in_ppCoefs, &io_pMems, in_pPieceFrames, in_uPieces, 1);
}

void CZuSrcLpHpFilterInternal::ProcessDcOffsetToBypass(ZuBiquadMemories& io_mems, ZuReal32 in_fLast2,
                                                       ZuReal32 in_fLast1) {
  io_mems = ZuBiquadMemories{in_fLast2, in_fLast1, in_fLast2, in_fLast1};
}

namespace {

// The span of a channel handled at once from frame in_uOffset: the whole buffer when filtering in
// place of the destination; when mixing, whole interpolation stages up to the chunk size (a longer
// stage is cut).
ZuUInt32 SpanFrames(const ZuLpHpFilterBatch& in_batch, ZuUInt32 in_uOffset, bool in_bMix) {
  const ZuUInt32 n = in_batch.uFrames;
  if (!in_bMix) return n - in_uOffset;
  ZuUInt32 end = in_uOffset;
  for (ZuUInt32 j = 0; j < in_batch.uNumStages; ++j) {
    const ZuUInt32 e = in_batch.uStageEnd[j];
    if (e <= in_uOffset) continue;
    if (e - in_uOffset > kDcChunkFrames) break;
    end = e;
  }
  if (end == in_uOffset) end = MinU(in_uOffset + kDcChunkFrames, n);
  return end - in_uOffset;
}

// The coefficient sets of one stage over a span: one piece per interpolation stage it overlaps, or
// one piece with the steady set.
struct Pieces {
  ZuUInt32 frames[kMaxInterpStages + 1];
  ZuBiquadCoefficients* coefs[kMaxInterpStages + 1];
  ZuUInt32 count;

  void Build(const ZuLpHpFilterBatch& in_batch, ZuUInt32 in_uOffset, ZuUInt32 in_uLen, ZuBiquadCoefficients* in_pSets,
             ZuBiquadCoefficients* in_pSteady) {
    count = 0;
    if (!in_pSets) {
      frames[0] = in_uLen;
      coefs[0] = in_pSteady;
      count = 1;
      return;
    }
    const ZuUInt32 end = in_uOffset + in_uLen;
    for (ZuUInt32 j = 0; j < in_batch.uNumStages; ++j) {
      const ZuUInt32 e = in_batch.uStageEnd[j], b = e - in_batch.uStageFrames[j];
      if (e <= in_uOffset || b >= end) continue;
      frames[count] = MinU(e, end) - (b > in_uOffset ? b : in_uOffset);
      coefs[count] = in_pSets + j;
      ++count;
    }
  }
};

// in_pIn, frames [in_uOffset, in_uOffset + in_uLen) of filter i's channel c, into every output
// plane, as the one-into-N mix of the whole buffer would add them.
void MixSpanIntoOutputs(const ZuLpHpFilterBatch& in_batch, ZuUInt32 in_i, ZuUInt32 in_c, ZuReal32* in_pIn,
                        ZuUInt32 in_uOffset, ZuUInt32 in_uLen) {
  const ZuRamp att = in_batch.pAttenuations[in_i];
  const size_t row = (size_t)in_c * RowStride(in_batch.uNumOutputs);
  const ZuReal32* prev = in_batch.ppPrev[in_i] + row;
  const ZuReal32* next = in_batch.ppNext[in_i] + row;
  const ZuReal32 oneOverN = 1.f / (ZuReal32)in_batch.uFrames;
  for (ZuUInt32 o = 0; o < in_batch.uNumOutputs; ++o) {
    const ZuReal32 a = prev[o] * att.fPrev;
    const ZuReal32 d = (next[o] * att.fNext - a) * oneOverN;
    ZuReal32* out = in_batch.pOutPlanes[o] + in_uOffset;
    if (fabsf(d) > ZuMixKernels::kEpsilon)
      in_batch.pKernels->MixChannel(in_pIn, out, a, d, in_uLen, in_uOffset);
    else if (fabsf(a) > ZuMixKernels::kEpsilon)
      in_batch.pKernels->MixChannel(in_pIn, out, a, 0.f, in_uLen, 0);
  }
}

// Adds the fading offset d x (1 - (k + 1) / n) to frames [in_uOffset, in_uOffset + in_uLen).
void FadeOffset(const ZuLpHpFilterBatch& in_batch, ZuReal32* in_pOnes, ZuReal32* io_p, ZuUInt32 in_uOffset,
                ZuUInt32 in_uLen, ZuReal32 in_fOffset) {
  const ZuReal32 step = -in_fOffset / (ZuReal32)in_batch.uFrames;
  for (ZuUInt32 k = 0; k < in_uLen; k += kDcChunkFrames)
    in_batch.pKernels->MixChannel(in_pOnes, io_p + k, in_fOffset, step, MinU(kDcChunkFrames, in_uLen - k),
                                  in_uOffset + k);
}

}  // namespace

template <bool kMix>
void CZuSrcLpHpFilterInternal::DcRemoveOne(ZuLpHpFilterBatch& io_batch, ZuUInt32 in_i, ZuUInt32 in_uChannels) {
  const ZuUInt32 n = io_batch.uFrames;
  CZuSrcLpHpFilter* f = io_batch.ppFilters[in_i];
  ZuInternalBQFState* st = f->GetState();
  const ZuBQFParams& lp = f->GetLPFParams();
  const ZuBQFParams& hp = f->GetHPFParams();
  ZuBiquadCoefficients lpSets[kMaxInterpStages], hpSets[kMaxInterpStages];
  const bool lpInterp = !lp.bBypass && Interpolates(lp);
  const bool hpInterp = !hp.bBypass && Interpolates(hp);
  if (lpInterp) CalculateInterpBiquadCoefficients<ZuLpfParamEval>(lp, io_batch, lpSets);
  if (hpInterp) CalculateInterpBiquadCoefficients<ZuHpfParamEval>(hp, io_batch, hpSets);

  ZuReal32 ones[kDcChunkFrames];
  for (ZuUInt32 k = 0, m = MinU(n, kDcChunkFrames); k < m; ++k) ones[k] = 1.f;
  ZuReal32 work[kMix ? kDcChunkFrames : 1];
  Pieces pieces;

  for (ZuUInt32 c = 0; c < in_uChannels; ++c) {
    ZuReal32* src = io_batch.ppSrc[in_i]->GetChannel(c);
    ZuBiquadMemories* lpMem = st->m_pLPFMems + c;
    ZuBiquadMemories* hpMem = st->m_pHPFMems + c;
    // The offsets between each bypassed stage's last output and its input.
    const ZuReal32 lpOffset = lpMem->fY1 - lpMem->fX1;
    const ZuReal32 hpOffset = hpMem->fY1 - hpMem->fX1;
    LastTwo lpLast = {0.f, lpMem->fX1}, hpLast = {0.f, hpMem->fX1};
    for (ZuUInt32 off = 0; off < n;) {
      const ZuUInt32 len = SpanFrames(io_batch, off, kMix);
      ZuReal32* w = kMix ? work : io_batch.ppDest[in_i]->GetChannel(c) + off;
      if (lp.bBypass) {
        if (w != src + off) memmove(w, src + off, len * sizeof(ZuReal32));
        if (!lp.bDcRemoved) FadeOffset(io_batch, ones, w, off, len, lpOffset);
        lpLast.Follow(w, len);
      } else {
        pieces.Build(io_batch, off, len, lpInterp ? lpSets : nullptr, &st->m_LPFCoefs);
        ProcessSingleChannelBiquad(*io_batch.pKernels, src + off, w, pieces.coefs, lpMem, pieces.frames, pieces.count);
      }
      if (hp.bBypass) {
        if (!hp.bDcRemoved) FadeOffset(io_batch, ones, w, off, len, hpOffset);
        hpLast.Follow(w, len);
      } else {
        pieces.Build(io_batch, off, len, hpInterp ? hpSets : nullptr, &st->m_HPFCoefs);
        ProcessSingleChannelBiquad(*io_batch.pKernels, w, w, pieces.coefs, hpMem, pieces.frames, pieces.count);
      }
      if (kMix) MixSpanIntoOutputs(io_batch, in_i, c, w, off, len);
      off += len;
    }
    if (lp.bBypass) ProcessDcOffsetToBypass(*lpMem, lpLast.f2, lpLast.f1);
    if (hp.bBypass) ProcessDcOffsetToBypass(*hpMem, hpLast.f2, hpLast.f1);
  }
  if (lpInterp) st->m_LPFCoefs = lpSets[io_batch.uNumStages - 1];
  if (hpInterp) st->m_HPFCoefs = hpSets[io_batch.uNumStages - 1];
}

template <bool kMix>
void CZuSrcLpHpFilterInternal::ExecuteDcRemoval(ZuLpHpFilterBatch& io_batch) {
  for (ZuUInt32 i = 0; i < io_batch.uNumInputs; ++i) {
    ZuUInt32 ch;
    if (io_batch.Sorted(i, ch) == ZuLpHpList_DcRemoval) DcRemoveOne<kMix>(io_batch, i, ch);
  }
}

// ---- the batch's frame ----

void CZuSrcLpHpFilterInternal::PreprocessLpHpFilters(ZuLpHpFilterBatch& io_batch) {
  // The mask and the batch's constants in locals: the records' flags are bytes, whose stores could
  // alias the batch and would make every step reload them.
  const ZuUInt32 end = io_batch.uNumInputs;
  const ZuReal32 fRate = io_batch.fSampleRate;
  const ZuLpHpFilterChannelInputs inputs(io_batch);
  ZuUInt32 uMask = 0;
  for (ZuUInt32 i = 0; i < end; ++i) {
    const ZuUInt32 runCh = inputs.Channels(i);
    ZuLpHpFilterList list = ZuLpHpList_None;
    if (runCh != 0) {
      CZuSrcLpHpFilter* f = inputs.ppFilters[i];
      ZuInternalBQFState* st = f->GetState();
      const ZuUInt32 ch = f->GetChannelConfig().uNumChannels;
      ProcessBqfUpdate<ZuLpfParamEval>(f->m_LPFParams, st->m_LPFCoefs, st->m_pLPFMems, ch, fRate);
      ProcessBqfUpdate<ZuHpfParamEval>(f->m_HPFParams, st->m_HPFCoefs, st->m_pHPFMems, ch, fRate);
      list = ZuLpHpFilterBatch::ClassifyRunnable(*f);
      uMask |= 1u << list;
    }
    if (i < kMaxSortedInputs) {
      io_batch.uSortedList[i] = list;
      io_batch.uSortedChannels[i] = (ZuUInt8)runCh;
    }
  }
  io_batch.uListMask = uMask;
}

void CZuSrcLpHpFilterInternal::PostprocessLpHpFilterParams(ZuLpHpFilterBatch& io_batch) {
  for (ZuUInt32 i = 0; i < io_batch.uNumInputs; ++i) {
    const ZuLpHpFilterList list = io_batch.Classify(i);
    if (list == ZuLpHpList_None) continue;
    CZuSrcLpHpFilter* f = io_batch.ppFilters[i];
    ZuBQFParams& lp = f->m_LPFParams;
    ZuBQFParams& hp = f->m_HPFParams;
    switch (list) {
      case ZuLpHpList_DcRemoval:
        lp.bDcRemoved = 1;
        hp.bDcRemoved = 1;
        PostProcessInterpBqf(lp);
        PostProcessInterpBqf(hp);
        break;
      case ZuLpHpList_InterpPair:
        PostProcessInterpBqf(lp);
        PostProcessInterpBqf(hp);
        break;
      case ZuLpHpList_Interp: {
        // The bypassed stage reaches its target too, so that the filter is steady from the next buffer.
        ZuBQFParams& active = hp.bBypass ? lp : hp;
        ZuBQFParams& bypassed = hp.bBypass ? hp : lp;
        PostProcessInterpBqf(active);
        bypassed.fCurrentPar = bypassed.fTargetPar;
        break;
      }
      case ZuLpHpList_NonInterp:
        PostProcessNonInterpBqf(hp.bBypass ? lp : hp);
        break;
      case ZuLpHpList_NonInterpPair:
        PostProcessNonInterpBqf(lp);
        PostProcessNonInterpBqf(hp);
        break;
      default:
        break;
    }
  }
}

template <bool kMix>
void CZuSrcLpHpFilterInternal::ExecuteLists(ZuLpHpFilterBatch& io_batch) {
  // Lists nobody is in are not scanned for. Mixing adds the bypassed inputs last; filtering copies
  // them before the filters run.
  const ZuLpHpFilterBatch& b = io_batch;
  if (b.HasList(ZuLpHpList_DcRemoval)) ExecuteDcRemoval<kMix>(io_batch);
  if (!kMix && b.HasList(ZuLpHpList_Bypass)) ExecuteBypassFilterMix<kMix>(io_batch);
  if (b.HasList(ZuLpHpList_NonInterpPair)) ExecuteNonInterpPairFilterMix<kMix>(io_batch);
  if (b.HasList(ZuLpHpList_NonInterp)) ExecuteNonInterpFilterMix<kMix>(io_batch);
  if (b.HasList(ZuLpHpList_InterpPair)) ExecuteInterpPairFilterMix<kMix>(io_batch);
  if (b.HasList(ZuLpHpList_Interp)) ExecuteInterpFilterMix<kMix>(io_batch);
  if (kMix && b.HasList(ZuLpHpList_Bypass)) ExecuteBypassFilterMix<kMix>(io_batch);
}

void CZuSrcLpHpFilterInternal::Run(ZuLpHpFilterBatch& io_batch, bool in_bMix) {
  io_batch.InitStages();
  PreprocessLpHpFilters(io_batch);
  if (in_bMix)
    ExecuteLists<true>(io_batch);
  else
    ExecuteLists<false>(io_batch);
  // Bypassed filters' records do not move at the end of the buffer.
  if (io_batch.uListMask & ~((1u << ZuLpHpList_Bypass) | (1u << ZuLpHpList_None))) PostprocessLpHpFilterParams(io_batch);
}

// ---- kernels ----

const ZuLpHpFilterKernels& ZuLpHpFilterKernels::Native() {
  static const ZuLpHpFilterKernels k = {
      ZuMixer::ProcessInterpBiquadFilter,       ZuMixer::ProcessPairedInterpBiquadFilter,
      ZuMixer::ProcessInterpBiquadFilterAndMix, ZuMixer::ProcessPairedInterpBiquadFilterAndMix,
      ZuMixer::ProcessMix,                      ZuMixer::MixChannel,
  };
  return k;
}

const ZuLpHpFilterKernels& ZuLpHpFilterKernels::Scalar() {
  namespace S = ZuMixKernels::Scalar;
  static const ZuLpHpFilterKernels k = {
      S::ProcessInterpBiquadFilter_V4F32,       S::ProcessPairedInterpBiquadFilter_V4F32,
      S::ProcessInterpBiquadFilterAndMix_V4F32, S::ProcessPairedInterpBiquadFilterAndMix_V4F32,
      S::ProcessMix_V4F32,                      S::MixChannel_V4F32,
  };
  return k;
}

// ---- entry points ----

namespace {

// Batches index their filters in 16 bits; a longer one runs in parts.
constexpr ZuUInt32 kMaxBatchInputs = 0xFFFF;

}  // namespace

void CZuSrcLpHpFilterInternal::ExecuteFilters(const ZuLpHpFilterKernels& in_kernels, ZuUInt32 in_uNumInputs,
                                              CZuSrcLpHpFilter** io_ppSrcFilters, ZuAudioBuffer** in_ppSrcBuffers,
                                              ZuAudioBuffer** io_ppDestBuffers) {
  if (in_uNumInputs == 0 || !io_ppSrcFilters || !io_ppDestBuffers) return;
  ZuAudioBuffer** src = in_ppSrcBuffers ? in_ppSrcBuffers : io_ppDestBuffers;
  if (!src[0]) return;
  const ZuUInt32 n = src[0]->uMaxFrames;
  if (n == 0) return;
  for (ZuUInt32 first = 0; first < in_uNumInputs; first += kMaxBatchInputs) {
    ZuLpHpFilterBatch batch;
    batch.pKernels = &in_kernels;
    batch.uNumInputs = in_uNumInputs - first < kMaxBatchInputs ? in_uNumInputs - first : kMaxBatchInputs;
    batch.ppFilters = io_ppSrcFilters + first;
    batch.ppSrc = src + first;
    batch.ppDest = io_ppDestBuffers + first;
    batch.pMixDest = nullptr;
    batch.pAttenuations = nullptr;
    batch.ppPrev = nullptr;
    batch.ppNext = nullptr;
    batch.uNumOutputs = 0;
    batch.uFrames = n;
    Run(batch, false);
  }
}

void CZuSrcLpHpFilterInternal::ExecuteFiltersAndMix(const ZuLpHpFilterKernels& in_kernels, ZuUInt32 in_uNumInputs,
                                                    CZuSrcLpHpFilter** io_ppSrcFilters, ZuAudioBuffer** in_ppSrcBuffers,
                                                    ZuAudioBuffer* io_pDestBuffer, ZuRamp* in_pAttenuations,
                                                    const ZuReal32** in_pMxPrevVolumes,
                                                    const ZuReal32** in_pMxNextVolumes) {
  if (in_uNumInputs == 0 || !io_pDestBuffer) return;
  io_pDestBuffer->uValidFrames = io_pDestBuffer->uMaxFrames;
  if (!io_ppSrcFilters || !in_ppSrcBuffers || !in_pAttenuations || !in_pMxPrevVolumes || !in_pMxNextVolumes) return;
  if (!in_ppSrcBuffers[0] || !io_pDestBuffer->pData) return;
  const ZuUInt32 n = in_ppSrcBuffers[0]->uMaxFrames < io_pDestBuffer->uMaxFrames ? in_ppSrcBuffers[0]->uMaxFrames
                                                                                  : io_pDestBuffer->uMaxFrames;
  const ZuUInt32 outputs = io_pDestBuffer->NumChannels();
  if (n == 0 || outputs == 0) return;
  for (ZuUInt32 first = 0; first < in_uNumInputs; first += kMaxBatchInputs) {
    ZuLpHpFilterBatch batch;
    batch.pKernels = &in_kernels;
    batch.uNumInputs = in_uNumInputs - first < kMaxBatchInputs ? in_uNumInputs - first : kMaxBatchInputs;
    batch.ppFilters = io_ppSrcFilters + first;
    batch.ppSrc = in_ppSrcBuffers + first;
    batch.ppDest = nullptr;
    batch.pMixDest = io_pDestBuffer;
    batch.pAttenuations = in_pAttenuations + first;
    batch.ppPrev = in_pMxPrevVolumes + first;
    batch.ppNext = in_pMxNextVolumes + first;
    batch.uNumOutputs = outputs;
    for (ZuUInt32 o = 0; o < outputs; ++o) batch.pOutPlanes[o] = io_pDestBuffer->GetChannel(o);
    batch.uFrames = n;
    Run(batch, true);
  }
}

}  // namespace ZU

void CZuSrcLpHpFilter::ExecuteSrcLpHpFilters(ZuUInt32 in_uNumInputs, CZuSrcLpHpFilter** io_ppSrcFilters,
                                             ZuAudioBuffer** in_ppSrcBuffers, ZuAudioBuffer** io_ppDestBuffers) {
  ZU::CZuSrcLpHpFilterInternal::ExecuteFilters(ZU::ZuLpHpFilterKernels::Native(), in_uNumInputs, io_ppSrcFilters, in_ppSrcBuffers,
                              io_ppDestBuffers);
}

ZU::JobMgr::Job CZuSrcLpHpFilter::ExecuteSrcLpHpFiltersAndMixAsync(
    ZuUInt32 in_uNumInputs, CZuSrcLpHpFilter** io_ppSrcFilters, ZuAudioBuffer** in_ppSrcBuffers,
    ZuAudioBuffer* io_pDestBuffer, ZuRamp* in_pAttenuations, const ZuReal32** in_pMxPrevVolumes,
    const ZuReal32** in_pMxNextVolumes, bool /*in_bPermitJob*/) {
  ZU::CZuSrcLpHpFilterInternal::ExecuteFiltersAndMix(ZU::ZuLpHpFilterKernels::Native(), in_uNumInputs, io_ppSrcFilters,
                                    in_ppSrcBuffers, io_pDestBuffer, in_pAttenuations, in_pMxPrevVolumes,
                                    in_pMxNextVolumes);
  return ZU::JobMgr::Job();
}
