// The steps of the voice filter's batch: the per-value rules, the sorting into operation lists and
// the lists' kernel calls. Every array lives on the stack of the call and is bounded: the lists run
// in groups of at most kMaxGroupFilters filters, a kernel call covers at most kMaxCallChannels
// channels, and the offset fade of a filter going to bypass works in chunks of kDcChunkFrames.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"

namespace ZU {

// The kernels a batch runs on: the mixer's entry points, or the same kernels over the scalar form of
// the vector layer (the two agree bit for bit on normal-range data).
struct ZuLpHpFilterKernels {
  void (*ProcessInterpBiquadFilter)(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                    ZuBiquadCoefficients** in_ppCoefs, ZuBiquadMemories** io_ppMemories,
                                    ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                    ZuUInt32 in_uNumChannels);
  void (*ProcessPairedInterpBiquadFilter)(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                          ZuBiquadCoefficients** in_ppCoefs1, ZuBiquadMemories** io_ppMemories1,
                                          ZuBiquadCoefficients** in_ppCoefs2, ZuBiquadMemories** io_ppMemories2,
                                          ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                          ZuUInt32 in_uNumChannels);
  void (*ProcessInterpBiquadFilterAndMix)(ZuReal32** in_ppInputData, ZuBiquadCoefficients** in_ppCoefs,
                                          ZuBiquadMemories** io_ppMemories, ZuReal32** io_pOutputData,
                                          ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev,
                                          const ZuReal32** in_ppMxVectorNext, ZuUInt32* in_pNumSamplesPerInterpStage,
                                          ZuUInt32 in_uNumInterpStages, ZuUInt32 in_uNumInputs,
                                          ZuUInt32 in_uNumOutputs);
  void (*ProcessPairedInterpBiquadFilterAndMix)(
      ZuReal32** in_ppInputData, ZuBiquadCoefficients** in_ppCoefs1, ZuBiquadMemories** io_ppMemories1,
      ZuBiquadCoefficients** in_ppCoefs2, ZuBiquadMemories** io_ppMemories2, ZuReal32** io_pOutputData,
      ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev, const ZuReal32** in_ppMxVectorNext,
      ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages, ZuUInt32 in_uNumInputs,
      ZuUInt32 in_uNumOutputs);
  void (*ProcessMix)(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData, ZuRamp* in_pAttenuations,
                     const ZuReal32** in_ppMxVectorPrev, const ZuReal32** in_ppMxVectorNext, ZuUInt32 in_uNumSamples,
                     ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs);
  void (*MixChannel)(ZuReal32* in_pSourceData, ZuReal32* in_pDestData, ZuReal32 in_fVolume, ZuReal32 in_fVolumeDelta,
                     ZuUInt32 in_uNumSamples, ZuUInt32 in_uFirstFrame);

  static const ZuLpHpFilterKernels& Native();
  static const ZuLpHpFilterKernels& Scalar();
};

// Filters whose two stages are both active, in batch order.
struct ZuLpHpFilterPairOperationList {
  ZuUInt16* pSrcIndices;
  ZuUInt32 uNumSrcs;
  ZuUInt32 uNumChannels;

  void Add(ZuUInt16 in_uIndex, ZuUInt32 in_uChannels) {
    pSrcIndices[uNumSrcs++] = in_uIndex;
    uNumChannels += in_uChannels;
  }
};

// Filters with one active stage: [0, uLpfEndIdx) low-pass only, [uLpfEndIdx, uHpfEndIdx) high-pass only.
struct ZuLpHpFilterNonPairOperationList {
  ZuUInt16* pSrcIndices;
  ZuUInt32 uLpfEndIdx;
  ZuUInt32 uHpfEndIdx;
  ZuUInt32 uNumChannels;

  void AddLpf(ZuUInt16 in_uIndex, ZuUInt32 in_uChannels) {
    if (uHpfEndIdx != uLpfEndIdx) pSrcIndices[uHpfEndIdx] = pSrcIndices[uLpfEndIdx];
    pSrcIndices[uLpfEndIdx] = in_uIndex;
    ++uLpfEndIdx;
    ++uHpfEndIdx;
    uNumChannels += in_uChannels;
  }
  void AddHpf(ZuUInt16 in_uIndex, ZuUInt32 in_uChannels) {
    pSrcIndices[uHpfEndIdx++] = in_uIndex;
    uNumChannels += in_uChannels;
  }
};

// The list a filter goes to after its values were examined, in the order the sorting tries them.
enum ZuLpHpFilterList : ZuUInt8 {
  ZuLpHpList_DcRemoval,
  ZuLpHpList_Bypass,
  ZuLpHpList_NonInterpPair,
  ZuLpHpList_NonInterp,
  ZuLpHpList_InterpPair,
  ZuLpHpList_Interp,
  ZuLpHpList_None,  // not runnable: no state, or buffers that do not fit the batch
};

// A stage whose value moves within this buffer.
inline bool Interpolates(const ZuBQFParams& in_p) { return in_p.fCurrentPar != in_p.fTargetPar; }

// A value above this is active; at or below it the stage goes to bypass.
constexpr ZuReal32 kZuBqfActiveThreshold = 0.1f;

constexpr ZuUInt32 kMaxGroupFilters = 64;
constexpr ZuUInt32 kMaxCallChannels = 128;
// Coefficient pointers of one kernel call (channels x stages), and coefficient sets of one group
// (filters x stages, per section).
constexpr ZuUInt32 kMaxCallCoefPointers = 1024;
constexpr ZuUInt32 kMaxGroupStageSets = 512;
// Buffers longer than this many interpolation stages end with a longer last stage.
constexpr ZuUInt32 kMaxInterpStages = 64;
constexpr ZuUInt32 kDcChunkFrames = 1024;
constexpr ZuUInt32 kMaxOutputChannels = 256;
// Filters of a batch whose sorting is kept for the lists' scans; later ones are examined again.
constexpr ZuUInt32 kMaxSortedInputs = 1024;

// One batch: its arrays and the cutting of its buffer into interpolation stages.
struct ZuLpHpFilterBatch {
  const ZuLpHpFilterKernels* pKernels;
  ZuUInt32 uNumInputs;
  CZuSrcLpHpFilter** ppFilters;
  ZuAudioBuffer** ppSrc;
  ZuAudioBuffer** ppDest;    // filtering variant
  ZuAudioBuffer* pMixDest;   // mixing variant
  ZuRamp* pAttenuations;
  const ZuReal32** ppPrev;
  const ZuReal32** ppNext;
  ZuReal32* pOutPlanes[kMaxOutputChannels];  // mixing variant: the destination's planes
  ZuUInt32 uNumOutputs;
  ZuUInt32 uFrames;
  ZuReal32 fSampleRate;
  ZuUInt32 uNumStages;  // non-empty interpolation stages
  ZuUInt32 uStageFrames[kMaxInterpStages];
  ZuUInt32 uStageEnd[kMaxInterpStages];  // frames covered at the end of each stage
  ZuUInt32 uListMask;  // bit l set when some filter is in list l this buffer (after the examination)
  // The sorting of the first kMaxSortedInputs filters, written by PreprocessLpHpFilters for this
  // buffer. Nothing it depends on (flags, states, buffers) changes before the end-of-buffer update,
  // which classifies afresh.
  ZuUInt8 uSortedList[kMaxSortedInputs];
  ZuUInt8 uSortedChannels[kMaxSortedInputs];  // Channels(i); a channel count is 8 bits

  void InitStages();
  // The channels of filter i this batch handles; 0 when the filter is not runnable.
  ZuUInt32 Channels(ZuUInt32 in_i) const;
  ZuLpHpFilterList Classify(ZuUInt32 in_i) const;
  // Classify for a filter whose Channels(in_i) is in_uChannels.
  ZuLpHpFilterList ClassifyWith(ZuUInt32 in_i, ZuUInt32 in_uChannels) const;
  // Classify for a filter with channels to run.
  static ZuLpHpFilterList ClassifyRunnable(const CZuSrcLpHpFilter& in_filter);
  // Filter i's list from the sorting, and its Channels() into out_uChannels.
  ZuLpHpFilterList Sorted(ZuUInt32 in_i, ZuUInt32& out_uChannels) const {
    if (in_i < kMaxSortedInputs) {
      out_uChannels = uSortedChannels[in_i];
      return static_cast<ZuLpHpFilterList>(uSortedList[in_i]);
    }
    out_uChannels = Channels(in_i);
    return ClassifyWith(in_i, out_uChannels);
  }
  bool HasList(ZuLpHpFilterList in_list) const { return (uListMask >> in_list) & 1u; }
  ZuReal32 StageValue(const ZuBQFParams& in_params, ZuUInt32 in_uStage) const;
};

// What ZuLpHpFilterBatch::Channels() reads of a batch. A walk that stores into the batch works on a
// copy in locals: its stores could alias the batch and would make every filter reload the arrays.
struct ZuLpHpFilterChannelInputs {
  CZuSrcLpHpFilter* const* ppFilters;
  ZuAudioBuffer* const* ppSrc;
  ZuAudioBuffer* const* ppDest;
  const ZuAudioBuffer* pMixDest;
  const ZuReal32* const* ppPrev;
  const ZuReal32* const* ppNext;
  ZuUInt32 uFrames;

  explicit ZuLpHpFilterChannelInputs(const ZuLpHpFilterBatch& in_batch)
      : ppFilters(in_batch.ppFilters),
        ppSrc(in_batch.ppSrc),
        ppDest(in_batch.ppDest),
        pMixDest(in_batch.pMixDest),
        ppPrev(in_batch.ppPrev),
        ppNext(in_batch.ppNext),
        uFrames(in_batch.uFrames) {}
  ZuUInt32 Channels(ZuUInt32 in_i) const;
};

// Inline: the sorting runs them for every filter of every batch.
inline ZuUInt32 ZuLpHpFilterChannelInputs::Channels(ZuUInt32 in_i) const {
  const CZuSrcLpHpFilter* f = ppFilters[in_i];
  if (!f || !f->GetState()) return 0;
  const ZuAudioBuffer* src = ppSrc[in_i];
  if (!src || !src->pData || src->uMaxFrames < uFrames) return 0;
  const ZuUInt32 uFilterCh = f->GetChannelConfig().uNumChannels;
  ZuUInt32 ch = uFilterCh < src->NumChannels() ? uFilterCh : src->NumChannels();
  if (pMixDest) {
    if (!ppPrev[in_i] || !ppNext[in_i]) return 0;
  } else {
    const ZuAudioBuffer* dst = ppDest[in_i];
    if (!dst || !dst->pData || dst->uMaxFrames < uFrames) return 0;
    if (dst->NumChannels() < ch) ch = dst->NumChannels();
  }
  return ch;
}

inline ZuUInt32 ZuLpHpFilterBatch::Channels(ZuUInt32 in_i) const { return ZuLpHpFilterChannelInputs(*this).Channels(in_i); }

inline ZuLpHpFilterList ZuLpHpFilterBatch::ClassifyWith(ZuUInt32 in_i, ZuUInt32 in_uChannels) const {
  return in_uChannels == 0 ? ZuLpHpList_None : ClassifyRunnable(*ppFilters[in_i]);
}

inline ZuLpHpFilterList ZuLpHpFilterBatch::ClassifyRunnable(const CZuSrcLpHpFilter& in_filter) {
  const ZuBQFParams& lp = in_filter.GetLPFParams();
  const ZuBQFParams& hp = in_filter.GetHPFParams();
  if (!lp.bDcRemoved || !hp.bDcRemoved) return ZuLpHpList_DcRemoval;
  if (lp.bBypass && hp.bBypass) return ZuLpHpList_Bypass;
  const bool interp = Interpolates(lp) || Interpolates(hp);
  if (lp.bBypass != hp.bBypass) return interp ? ZuLpHpList_Interp : ZuLpHpList_NonInterp;
  return interp ? ZuLpHpList_InterpPair : ZuLpHpList_NonInterpPair;
}

// The records' rules, one stage at a time.
template <class Policy>
bool ProcessBqfUpdate(ZuBQFParams& io_params, ZuBiquadCoefficients& out_coefs, ZuBiquadMemories* io_pMems,
                      ZuUInt32 in_uNumChannels, ZuReal32 in_fSampleRate);
// The end-of-buffer update of a stage that interpolated (or, at its target, the count-down step).
void PostProcessInterpBqf(ZuBQFParams& io_params);
// The count-down step: a pending bypass comes one buffer closer.
void PostProcessNonInterpBqf(ZuBQFParams& io_params);
// One coefficient set per interpolation stage of the batch, from the stage's value.
template <class Policy>
void CalculateInterpBiquadCoefficients(const ZuBQFParams& in_params, const ZuLpHpFilterBatch& in_batch,
                                       ZuBiquadCoefficients* out_pCoefs);

class CZuSrcLpHpFilterInternal {
 public:
  struct Group;
  struct Call;

  // The two batch operations over a given kernel form.
  static void ExecuteFilters(const ZuLpHpFilterKernels& in_kernels, ZuUInt32 in_uNumInputs,
                             CZuSrcLpHpFilter** io_ppSrcFilters, ZuAudioBuffer** in_ppSrcBuffers,
                             ZuAudioBuffer** io_ppDestBuffers);
  static void ExecuteFiltersAndMix(const ZuLpHpFilterKernels& in_kernels, ZuUInt32 in_uNumInputs,
                                   CZuSrcLpHpFilter** io_ppSrcFilters, ZuAudioBuffer** in_ppSrcBuffers,
                                   ZuAudioBuffer* io_pDestBuffer, ZuRamp* in_pAttenuations,
                                   const ZuReal32** in_pMxPrevVolumes, const ZuReal32** in_pMxNextVolumes);

  static void Run(ZuLpHpFilterBatch& io_batch, bool in_bMix);

  // Examines both stages of every runnable filter.
  static void PreprocessLpHpFilters(ZuLpHpFilterBatch& io_batch);
  template <bool kMix>
  static void ExecuteDcRemoval(ZuLpHpFilterBatch& io_batch);
  template <bool kMix>
  static void ExecuteBypassFilterMix(ZuLpHpFilterBatch& io_batch);
  template <bool kMix>
  static void ExecuteNonInterpPairFilterMix(ZuLpHpFilterBatch& io_batch);
  template <bool kMix>
  static void ExecuteNonInterpFilterMix(ZuLpHpFilterBatch& io_batch);
  template <bool kMix>
  static void ExecuteInterpPairFilterMix(ZuLpHpFilterBatch& io_batch);
  template <bool kMix>
  static void ExecuteInterpFilterMix(ZuLpHpFilterBatch& io_batch);
  static void PostprocessLpHpFilterParams(ZuLpHpFilterBatch& io_batch);
  static void CalculateInterpCoefs(const ZuLpHpFilterBatch& in_batch, Group& io_group);
  static void CalculateInterpPairCoefs(const ZuLpHpFilterBatch& in_batch, Group& io_group);

  // One channel through one stage over in_uPieces spans, each with its coefficient set.
  static void ProcessSingleChannelBiquad(const ZuLpHpFilterKernels& in_k, ZuReal32* in_pIn, ZuReal32* out_pOut,
                                         ZuBiquadCoefficients** in_ppCoefs, ZuBiquadMemories* io_pMems,
                                         ZuUInt32* in_pPieceFrames, ZuUInt32 in_uPieces);
  // A bypassed stage's memories from its last two samples, as if it had filtered them.
  static void ProcessDcOffsetToBypass(ZuBiquadMemories& io_mems, ZuReal32 in_fLast2, ZuReal32 in_fLast1);

 private:
  template <bool kMix>
  static void ExecuteLists(ZuLpHpFilterBatch& io_batch);
  template <bool kMix, ZuLpHpFilterList kList>
  static void ExecuteFilterList(ZuLpHpFilterBatch& io_batch);
  template <bool kMix>
  static void DcRemoveOne(ZuLpHpFilterBatch& io_batch, ZuUInt32 in_i, ZuUInt32 in_uChannels);
  static bool Collect(const ZuLpHpFilterBatch& in_batch, ZuLpHpFilterList in_list, ZuUInt32& io_uCursor,
                      ZuUInt32 in_uMaxFilters, Group& out_group);
};

}  // namespace ZU
