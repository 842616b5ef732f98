// The mixer's entry points, shared by the pipeline, the sinks and the plug-in mixer service. Each
// forwards to a kernel of ZuMixKernels::Native; gain-and-interleave picks its kernel from a table by
// the speaker layouts of its two buffers.
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuBiquad.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"

namespace ZuMixer {

enum ApplyGainSpeakerPreset {
  ApplyGainSpeaker_Mono = 0,    // mask 0x4
  ApplyGainSpeaker_Stereo = 1,  // mask 0x3
  ApplyGainSpeaker_51 = 2,      // mask 0x60F
  ApplyGainSpeaker_71 = 3,      // mask 0x63F
  ApplyGainSpeaker_Other = 4,
  ApplyGainSpeaker_End = 5,
};

// The preset of a configuration from its speaker mask; a channel count that does not match the mask
// makes it Other, so that a dedicated kernel always sees the planes it expects.
ApplyGainSpeakerPreset GetApplyGainSpeakerPreset(ZuChannelConfig in_cfg);

typedef void (*ApplyGainFunc)(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);

constexpr ZuUInt32 kApplyGainFuncTableSize = ApplyGainSpeaker_End * ApplyGainSpeaker_End * 2;
// Index: source preset x 10 + destination preset x 2 + (1 when converting to 16-bit integers).
extern ApplyGainFunc ApplyGainFuncTable[kApplyGainFuncTableSize];
inline ZuUInt32 ApplyGainFuncIndex(ApplyGainSpeakerPreset in_src, ApplyGainSpeakerPreset in_dst, bool in_bToInt16) {
  return (ZuUInt32)in_src * 10 + (ZuUInt32)in_dst * 2 + (in_bToInt16 ? 1 : 0);
}

// Fills the table; first thing of the software pipeline's initialisation.
void InitMixerFunctTable();

// For each channel in standard order (the LFE after front left, front right and centre), the offset
// in samples of its plane in a pipeline buffer of in_uFrames frames (the LFE plane is the last one).
// Writes one offset per channel of in_cfg.
void PipelineToStandardOffsets(ZuUInt32 in_uFrames, ZuChannelConfig in_cfg, ZuUInt32* out_pOffsets);

// Portable kernels for any layout pair (closed-form ramp); the channels both buffers have are
// processed, the output's extra channels are written as 0.
void ApplyGainAndInterleaveXY(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainAndInterleaveXYInt16(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainN(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainNInt16(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);

void ApplyGainAndInterleave(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain,
                            bool in_bToInt16);
void ApplyGain(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain, bool in_bToInt16);
// in_uFirstFrame: where the span starts in the ramp (frame k of the span gets in_fVolume +
// (in_uFirstFrame + k + 1) x in_fVolumeDelta), so a mix cut into spans rounds as the whole one.
void MixChannel(ZuReal32* in_pSourceData, ZuReal32* in_pDestData, ZuReal32 in_fVolume, ZuReal32 in_fVolumeDelta,
                ZuUInt32 in_uNumSamples, ZuUInt32 in_uFirstFrame = 0);
void MixOneInNChannels(ZuReal32* in_pInChannel, ZuAudioBuffer* in_pOutputBuffer, ZuChannelConfig in_channelConfigOut,
                       ZuRamp& in_attenuation, const ZuReal32* in_pPrevVolumes, const ZuReal32* in_pNextVolumes,
                       ZuReal32 in_fOneOverNumSamples, ZuUInt32 in_uNumSamples);
void MixNinNChannels(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp& in_attenuation,
                     const ZuReal32* in_mxPrevVolumes, const ZuReal32* in_mxNextVolumes,
                     ZuReal32 in_fOneOverNumSamples, ZuUInt32 in_uNumSamples);
void ProcessMix(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData, ZuRamp* in_pAttenuations,
                const ZuReal32** in_ppMxVectorPrev, const ZuReal32** in_ppMxVectorNext, ZuUInt32 in_uNumSamples,
                ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs);

// One coefficient set for every channel of the buffers, one memory per channel.
void ProcessBiquadFilter(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* io_pOutputBuffer,
                         ZU::ZuBiquadCoefficients* in_pCoefs, ZU::ZuBiquadMemories* io_pMemories,
                         ZuUInt32 in_uNumSamples);
void ProcessPairedBiquadFilter(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* io_pOutputBuffer,
                               ZU::ZuBiquadCoefficients* in_pCoefs1, ZU::ZuBiquadMemories* io_pMemories1,
                               ZU::ZuBiquadCoefficients* in_pCoefs2, ZU::ZuBiquadMemories* io_pMemories2,
                               ZuUInt32 in_uNumSamples);
void ProcessInterpBiquadFilter(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                               ZU::ZuBiquadCoefficients** in_ppCoefs, ZU::ZuBiquadMemories** io_ppMemories,
                               ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                               ZuUInt32 in_uNumChannels);
void ProcessInterpBiquadFilterAndMix(ZuReal32** in_ppInputData, ZU::ZuBiquadCoefficients** in_ppCoefs,
                                     ZU::ZuBiquadMemories** io_ppMemories, ZuReal32** io_pOutputData,
                                     ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev,
                                     const ZuReal32** in_ppMxVectorNext, ZuUInt32* in_pNumSamplesPerInterpStage,
                                     ZuUInt32 in_uNumInterpStages, ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs);
void ProcessPairedInterpBiquadFilter(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs1, ZU::ZuBiquadMemories** io_ppMemories1,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs2, ZU::ZuBiquadMemories** io_ppMemories2,
                                     ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                     ZuUInt32 in_uNumChannels);
void ProcessPairedInterpBiquadFilterAndMix(ZuReal32** in_ppInputData, ZU::ZuBiquadCoefficients** in_ppCoefs1,
                                           ZU::ZuBiquadMemories** io_ppMemories1,
                                           ZU::ZuBiquadCoefficients** in_ppCoefs2,
                                           ZU::ZuBiquadMemories** io_ppMemories2, ZuReal32** io_pOutputData,
                                           ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev,
                                           const ZuReal32** in_ppMxVectorNext,
                                           ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                           ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs);

}  // namespace ZuMixer
