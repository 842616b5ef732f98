/*
 * Sits between the pipeline's buffers and the Native kernels: most entry points pass their
 * arguments straight on, and the real work here is choosing a kernel or preparing its arguments.
 * InitMixerFunctTable has to run before the first ApplyGainAndInterleave, which calls through
 * ApplyGainFuncTable without a null test. After that the table is only read here, so calls share
 * no state that changes. The two biquad entry points that take whole buffers go through
 * BufferBiquads, which spreads one coefficient set and an array of memories into the per-channel
 * pointers the kernels expect. PipelineToStandardOffsets stands apart and only computes where
 * planes lie.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuMixer {

namespace K = ZuMixKernels::Native;

// Static storage, so the 50 entries (5 source presets x 5 destination presets x 2 sample formats)
// are null until InitMixerFunctTable fills them.
ApplyGainFunc ApplyGainFuncTable[kApplyGainFuncTableSize];

// The mask is compared whole, so a single channel on a speaker other than the centre is Other, not
// Mono. Mask 0x60F names six speakers: with uNumChannels 6 it gives ApplyGainSpeaker_51, with 8 it
// gives Other and so the portable kernels.
ApplyGainSpeakerPreset GetApplyGainSpeakerPreset(ZuChannelConfig in_cfg) {
  const ZuUInt32 mask = in_cfg.uChannelMask;
  ApplyGainSpeakerPreset preset;
  switch (mask) {
    case ZU_SPEAKER_SETUP_MONO: preset = ApplyGainSpeaker_Mono; break;
    case ZU_SPEAKER_SETUP_STEREO: preset = ApplyGainSpeaker_Stereo; break;
    case ZU_SPEAKER_SETUP_5POINT1: preset = ApplyGainSpeaker_51; break;
    case ZU_SPEAKER_SETUP_7POINT1: preset = ApplyGainSpeaker_71; break;
    default: return ApplyGainSpeaker_Other;
  }
  return in_cfg.uNumChannels == ZU::ChannelConfig::CountSpeakers(mask) ? preset : ApplyGainSpeaker_Other;
}

// Runs in two passes whose order matters: the portable kernels go into the whole table first, then
// the dedicated ones replace some entries. The other way round, the fallbacks would wipe out the
// dedicated kernels.
void InitMixerFunctTable() {
  // Even indices hold the float form and odd ones the 16-bit form, matching the + 1 in
  // ApplyGainFuncIndex; stepping by 2 covers one layout pair per turn.
  for (ZuUInt32 i = 0; i < kApplyGainFuncTableSize; i += 2) {
    ApplyGainFuncTable[i] = ApplyGainAndInterleaveXY;
    ApplyGainFuncTable[i + 1] = ApplyGainAndInterleaveXYInt16;
  }
  struct Entry {
    ApplyGainSpeakerPreset src, dst;
    bool bInt16;
    ApplyGainFunc fn;
  };
  // A pair that is missing here keeps its portable kernel. For example 5.1 to 5.1 with 16-bit
  // output has index 2 x 10 + 2 x 2 + 1 = 25 and stays on ApplyGainAndInterleaveXYInt16. Mono to
  // 16-bit can use the planar N-channel kernel because one channel has the same layout planar or
  // interleaved.
  static const Entry kKernels[] = {
      {ApplyGainSpeaker_Mono, ApplyGainSpeaker_Mono, false, K::ApplyGainMono_V4F32},
      {ApplyGainSpeaker_Mono, ApplyGainSpeaker_Mono, true, K::ApplyGainNInt16_V4F32},
      {ApplyGainSpeaker_Stereo, ApplyGainSpeaker_Stereo, false, K::ApplyGainAndInterleaveStereo_V4F32},
      {ApplyGainSpeaker_Stereo, ApplyGainSpeaker_Stereo, true, K::ApplyGainAndInterleaveStereoInt16_V4F32},
      {ApplyGainSpeaker_Stereo, ApplyGainSpeaker_51, false, K::ApplyGainAndInterleave51FromStereo_V4F32},
      {ApplyGainSpeaker_Stereo, ApplyGainSpeaker_71, false, K::ApplyGainAndInterleave71FromStereo_V4F32},
      {ApplyGainSpeaker_51, ApplyGainSpeaker_51, false, K::ApplyGainAndInterleave51_V4F32},
      {ApplyGainSpeaker_51, ApplyGainSpeaker_71, false, K::ApplyGainAndInterleave71From51_V4F32},
      {ApplyGainSpeaker_71, ApplyGainSpeaker_71, false, K::ApplyGainAndInterleave71_V4F32},
  };
  // Stereo to 7.1 in float, for instance, lands at 1 x 10 + 3 x 2 + 0 = 16.
  for (const Entry& e : kKernels) ApplyGainFuncTable[ApplyGainFuncIndex(e.src, e.dst, e.bInt16)] = e.fn;
}

// Example for 5.1 (mask 0x60F, 6 channels) and 512 frames: lfe is 3, so channels 0 to 5 map to
// planes 0, 1, 2, 5, 3, 4 and the offsets are 0, 512, 1024, 2560, 1536, 2048. The caller's array
// needs room for uNumChannels entries.
void PipelineToStandardOffsets(ZuUInt32 in_uFrames, ZuChannelConfig in_cfg, ZuUInt32* out_pOffsets) {
  const ZuUInt32 count = in_cfg.uNumChannels;
  const ZuUInt32 mask = in_cfg.uChannelMask;
  // In standard order the LFE follows the speakers of the lower mask bits (front left, right, centre).
  const ZuUInt32 lfe = ZU::ChannelConfig::CountSpeakers(mask & (ZU_SPEAKER_LOW_FREQUENCY - 1));
  // When the mask has no LFE, or places it beyond the channel count, each channel keeps its own
  // plane and the offsets are simply k x in_uFrames.
  const bool hasLfe = (mask & ZU_SPEAKER_LOW_FREQUENCY) != 0 && lfe < count;
  for (ZuUInt32 k = 0; k < count; ++k) {
    ZuUInt32 plane = k;
    // Taking the LFE out of its standard place and storing it last moves each later channel one
    // plane down, hence k - 1.
    if (hasLfe && k == lfe)
      plane = count - 1;
    else if (hasLfe && k > lfe)
      plane = k - 1;
    out_pOffsets[k] = plane * in_uFrames;
  }
}

// Has the ApplyGainFunc signature, so it serves both as a direct entry point and as the float
// fallback that InitMixerFunctTable stores for each layout pair.
void ApplyGainAndInterleaveXY(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  K::ApplyGainAndInterleaveXY(in_pInputBuffer, in_pOutputBuffer, in_gain);
}
void ApplyGainAndInterleaveXYInt16(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  K::ApplyGainAndInterleaveXYInt16(in_pInputBuffer, in_pOutputBuffer, in_gain);
}
// ApplyGain does not come through here, it calls the V4F32 kernels; a caller gets the portable
// form by naming this function.
void ApplyGainN(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  K::ApplyGainN(in_pInputBuffer, in_pOutputBuffer, in_gain);
}
void ApplyGainNInt16(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  K::ApplyGainNInt16(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

// The layouts are looked up on each call, so a buffer may change its channel configuration between
// calls. Stereo to stereo with 16-bit output gives 1 x 10 + 1 x 2 + 1 = 13, the entry for
// ApplyGainAndInterleaveStereoInt16_V4F32.
void ApplyGainAndInterleave(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain,
                            bool in_bToInt16) {
  const ZuUInt32 i = ApplyGainFuncIndex(GetApplyGainSpeakerPreset(in_pInputBuffer->channelConfig),
                                        GetApplyGainSpeakerPreset(in_pOutputBuffer->channelConfig), in_bToInt16);
  ApplyGainFuncTable[i](in_pInputBuffer, in_pOutputBuffer, in_gain);
}

// Planes stay planes, so the speaker layout plays no part in the choice and the table is not used;
// the sample format alone picks the kernel.
void ApplyGain(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain, bool in_bToInt16) {
  if (in_bToInt16)
    K::ApplyGainNInt16_V4F32(in_pInputBuffer, in_pOutputBuffer, in_gain);
  else
    K::ApplyGainN_V4F32(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

// in_fVolumeDelta is the step per frame, not the change over the whole span, so the caller divides
// by the frame count beforehand.
void MixChannel(ZuReal32* in_pSourceData, ZuReal32* in_pDestData, ZuReal32 in_fVolume, ZuReal32 in_fVolumeDelta,
                ZuUInt32 in_uNumSamples, ZuUInt32 in_uFirstFrame) {
  K::MixChannel_V4F32(in_pSourceData, in_pDestData, in_fVolume, in_fVolumeDelta, in_uNumSamples, in_uFirstFrame);
}

// The output layout comes as its own argument beside the buffer, and the caller supplies the
// reciprocal of the frame count, so it must deal with a count of 0 itself. in_attenuation is a
// non-const reference and needs a named ramp rather than a temporary.
void MixOneInNChannels(ZuReal32* in_pInChannel, ZuAudioBuffer* in_pOutputBuffer, ZuChannelConfig in_channelConfigOut,
                       ZuRamp& in_attenuation, const ZuReal32* in_pPrevVolumes, const ZuReal32* in_pNextVolumes,
                       ZuReal32 in_fOneOverNumSamples, ZuUInt32 in_uNumSamples) {
  K::MixOneInNChannels_V4F32(in_pInChannel, in_pOutputBuffer, in_channelConfigOut, in_attenuation, in_pPrevVolumes,
                             in_pNextVolumes, in_fOneOverNumSamples, in_uNumSamples);
}

void MixNinNChannels(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp& in_attenuation,
                     const ZuReal32* in_mxPrevVolumes, const ZuReal32* in_mxNextVolumes,
                     ZuReal32 in_fOneOverNumSamples, ZuUInt32 in_uNumSamples) {
  K::MixNinNChannels_V4F32(in_pInputBuffer, in_pOutputBuffer, in_attenuation, in_mxPrevVolumes, in_mxNextVolumes,
                           in_fOneOverNumSamples, in_uNumSamples);
}

// Works on bare plane pointers, so the sample and channel counts come entirely from the arguments;
// nothing is limited to uMaxFrames as in BufferBiquads.
void ProcessMix(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData, ZuRamp* in_pAttenuations,
                const ZuReal32** in_ppMxVectorPrev, const ZuReal32** in_ppMxVectorNext, ZuUInt32 in_uNumSamples,
                ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs) {
  K::ProcessMix_V4F32(in_ppInputData, io_ppOutputData, in_pAttenuations, in_ppMxVectorPrev, in_ppMxVectorNext,
                      in_uNumSamples, in_uNumInputs, in_uNumOutputs);
}

namespace {

// Per channel k of the buffers: plane k of each, the shared coefficient set(s), memory k of each
// filter; the channels both buffers have, over at most the frames both hold.
void BufferBiquads(ZuAudioBuffer* in_pIn, ZuAudioBuffer* io_pOut, ZU::ZuBiquadCoefficients* in_pCoefs1,
                   ZU::ZuBiquadMemories* io_pMem1, ZU::ZuBiquadCoefficients* in_pCoefs2,
                   ZU::ZuBiquadMemories* io_pMem2, ZuUInt32 in_uNumSamples) {
  // With 2 input and 6 output channels, 2 planes are filtered and output planes 2 to 5 are left as
  // they were, not cleared.
  const ZuUInt32 inCh = in_pIn->NumChannels(), outCh = io_pOut->NumChannels();
  const ZuUInt32 ch = inCh < outCh ? inCh : outCh;
  // The limit is uMaxFrames, not uValidFrames, so frames past the valid ones are filtered too when
  // the caller asks for them. A request for 1024 over buffers of 512 and 256 frames is cut to 256.
  ZuUInt32 n = in_uNumSamples;
  if (n > in_pIn->uMaxFrames) n = in_pIn->uMaxFrames;
  if (n > io_pOut->uMaxFrames) n = io_pOut->uMaxFrames;
  // Pointer arrays on the stack spare an allocation per call; they have room for 256 common
  // channels.
  ZuReal32* ins[256];
  ZuReal32* outs[256];
  ZU::ZuBiquadCoefficients* coefs1[256];
  ZU::ZuBiquadCoefficients* coefs2[256];
  ZU::ZuBiquadMemories* mem1[256];
  ZU::ZuBiquadMemories* mem2[256];
  for (ZuUInt32 k = 0; k < ch; ++k) {
    ins[k] = in_pIn->GetChannel(k);
    outs[k] = io_pOut->GetChannel(k);
    // Channels can share coefficients, which describe the filter, but not memories: these carry
    // each channel's past samples to the next call, and sharing them would leak one channel into
    // another.
    coefs1[k] = in_pCoefs1;
    mem1[k] = io_pMem1 + k;
    coefs2[k] = in_pCoefs2;
    // Stays null for a single filter, where the call below does not pass mem2 on.
    mem2[k] = io_pMem2 ? io_pMem2 + k : nullptr;
  }
  // The second coefficient set decides between one filter and two. Passing &n with a stage count
  // of 1 makes the whole span a single interpolation stage.
  if (in_pCoefs2)
    K::ProcessPairedInterpBiquadFilter_V4F32(ins, outs, coefs1, mem1, coefs2, mem2, &n, 1, ch);
  else
    K::ProcessInterpBiquadFilter_V4F32(ins, outs, coefs1, mem1, &n, 1, ch);
}

}  // namespace

// The null second set steers BufferBiquads to the single filter. io_pMemories needs one entry per
// channel that both buffers have.
void ProcessBiquadFilter(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* io_pOutputBuffer,
                         ZU::ZuBiquadCoefficients* in_pCoefs, ZU::ZuBiquadMemories* io_pMemories,
                         ZuUInt32 in_uNumSamples) {
  BufferBiquads(in_pInputBuffer, io_pOutputBuffer, in_pCoefs, io_pMemories, nullptr, nullptr, in_uNumSamples);
}

// in_pCoefs2 must not be null: BufferBiquads takes a null there as a request for one filter and
// would skip the second without notice.
void ProcessPairedBiquadFilter(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* io_pOutputBuffer,
                               ZU::ZuBiquadCoefficients* in_pCoefs1, ZU::ZuBiquadMemories* io_pMemories1,
                               ZU::ZuBiquadCoefficients* in_pCoefs2, ZU::ZuBiquadMemories* io_pMemories2,
                               ZuUInt32 in_uNumSamples) {
  BufferBiquads(in_pInputBuffer, io_pOutputBuffer, in_pCoefs1, io_pMemories1, in_pCoefs2, io_pMemories2,
                in_uNumSamples);
}

// Unlike ProcessBiquadFilter, this takes a coefficient pointer per channel and a list of stage
// lengths, with no limit against buffer sizes applied on the way.
void ProcessInterpBiquadFilter(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                               ZU::ZuBiquadCoefficients** in_ppCoefs, ZU::ZuBiquadMemories** io_ppMemories,
                               ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                               ZuUInt32 in_uNumChannels) {
  K::ProcessInterpBiquadFilter_V4F32(in_ppInputData, io_ppOutputData, in_ppCoefs, io_ppMemories,
                                     in_pNumSamplesPerInterpStage, in_uNumInterpStages, in_uNumChannels);
}

// Joins the arguments of ProcessInterpBiquadFilter and ProcessMix but has no parameter for
// filtered planes: the caller receives the mixed output, not the filtered inputs on their own.
void ProcessInterpBiquadFilterAndMix(ZuReal32** in_ppInputData, ZU::ZuBiquadCoefficients** in_ppCoefs,
                                     ZU::ZuBiquadMemories** io_ppMemories, ZuReal32** io_pOutputData,
                                     ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev,
                                     const ZuReal32** in_ppMxVectorNext, ZuUInt32* in_pNumSamplesPerInterpStage,
                                     ZuUInt32 in_uNumInterpStages, ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs) {
  K::ProcessInterpBiquadFilterAndMix_V4F32(in_ppInputData, in_ppCoefs, io_ppMemories, io_pOutputData,
                                           in_pAttenuations, in_ppMxVectorPrev, in_ppMxVectorNext,
                                           in_pNumSamplesPerInterpStage, in_uNumInterpStages, in_uNumInputs,
                                           in_uNumOutputs);
}

void ProcessPairedInterpBiquadFilter(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs1, ZU::ZuBiquadMemories** io_ppMemories1,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs2, ZU::ZuBiquadMemories** io_ppMemories2,
                                     ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                     ZuUInt32 in_uNumChannels) {
  K::ProcessPairedInterpBiquadFilter_V4F32(in_ppInputData, io_ppOutputData, in_ppCoefs1, io_ppMemories1, in_ppCoefs2,
                                           io_ppMemories2, in_pNumSamplesPerInterpStage, in_uNumInterpStages,
                                           in_uNumChannels);
}

// The paired form of ProcessInterpBiquadFilterAndMix; each of the two filters brings its own
// coefficients and memories, which must not be swapped between calls or the filter history is
// lost.
void ProcessPairedInterpBiquadFilterAndMix(ZuReal32** in_ppInputData, ZU::ZuBiquadCoefficients** in_ppCoefs1,
                                           ZU::ZuBiquadMemories** io_ppMemories1,
                                           ZU::ZuBiquadCoefficients** in_ppCoefs2,
                                           ZU::ZuBiquadMemories** io_ppMemories2, ZuReal32** io_pOutputData,
                                           ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev,
                                           const ZuReal32** in_ppMxVectorNext,
                                           ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                           ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs) {
  K::ProcessPairedInterpBiquadFilterAndMix_V4F32(in_ppInputData, in_ppCoefs1, io_ppMemories1, in_ppCoefs2,
                                                 io_ppMemories2, io_pOutputData, in_pAttenuations, in_ppMxVectorPrev,
                                                 in_ppMxVectorNext, in_pNumSamplesPerInterpStage,
                                                 in_uNumInterpStages, in_uNumInputs, in_uNumOutputs);
}

}  // namespace ZuMixer
