// The kernels of one form of the vector layer; included once per form inside its namespace.
// Frame counts may be any value: the last n mod 4 frames go through the same formula on a partial
// vector, and nothing past n is read or written.

void ApplyGainN_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainMono_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainNInt16_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainAndInterleaveStereo_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                        ZuRamp in_gain);
void ApplyGainAndInterleaveStereoInt16_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                             ZuRamp in_gain);
void ApplyGainAndInterleave51_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                    ZuRamp in_gain);
void ApplyGainAndInterleave71_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                    ZuRamp in_gain);
void ApplyGainAndInterleave51FromStereo_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                              ZuRamp in_gain);
void ApplyGainAndInterleave71FromStereo_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                              ZuRamp in_gain);
void ApplyGainAndInterleave71From51_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                          ZuRamp in_gain);

// in_uFirstFrame: the frame of the ramp that in_pSourceData[0] is, so that a mix cut into spans
// gives each frame the gain in_fVolume + (in_uFirstFrame + k + 1) x in_fVolumeDelta of the whole.
void MixChannel_V4F32(ZuReal32* in_pSourceData, ZuReal32* in_pDestData, ZuReal32 in_fVolume,
                      ZuReal32 in_fVolumeDelta, ZuUInt32 in_uNumSamples, ZuUInt32 in_uFirstFrame = 0);
void MixChannelRamp_V4F32(ZuReal32* io_pDestData, const ZuReal32* in_pSourceData, ZuReal32 in_fVolume,
                          ZuReal32 in_fVolumeDelta, ZuUInt32 in_uNumSamples);
void MixChannelNonRamp_V4F32(ZuReal32* io_pDestData, const ZuReal32* in_pSourceData, ZuReal32 in_fVolume,
                             ZuUInt32 in_uNumSamples);
void ProcessMix_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData, ZuRamp* in_pAttenuations,
                      const ZuReal32** in_ppMxVectorPrev, const ZuReal32** in_ppMxVectorNext,
                      ZuUInt32 in_uNumSamples, ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs);
void MixNinNChannels_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                           ZuRamp& in_attenuation, const ZuReal32* in_mxPrevVolumes,
                           const ZuReal32* in_mxNextVolumes, ZuReal32 in_fOneOverNumSamples,
                           ZuUInt32 in_uNumSamples);
void MixOneInNChannels_V4F32(ZuReal32* in_pInChannel, ZuAudioBuffer* in_pOutputBuffer,
                             ZuChannelConfig in_channelConfigOutNoLfe, ZuRamp& in_attenuation,
                             const ZuReal32* in_pPrevVolumes, const ZuReal32* in_pNextVolumes,
                             ZuReal32 in_fOneOverNumSamples, ZuUInt32 in_uNumSamples);

void ProcessBiquadFilter_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                               ZU::ZuBiquadCoefficients** in_ppCoefs, ZU::ZuBiquadMemories** io_ppMemories,
                               ZuUInt32 in_uNumSamples, ZuUInt32 in_uNumChannels);
void ProcessInterpBiquadFilter_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs, ZU::ZuBiquadMemories** io_ppMemories,
                                     ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                     ZuUInt32 in_uNumChannels);
void ProcessPairedBiquadFilter_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs1, ZU::ZuBiquadMemories** io_ppMemories1,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs2, ZU::ZuBiquadMemories** io_ppMemories2,
                                     ZuUInt32 in_uNumSamples, ZuUInt32 in_uNumChannels);
void ProcessPairedInterpBiquadFilter_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                           ZU::ZuBiquadCoefficients** in_ppCoefs1,
                                           ZU::ZuBiquadMemories** io_ppMemories1,
                                           ZU::ZuBiquadCoefficients** in_ppCoefs2,
                                           ZU::ZuBiquadMemories** io_ppMemories2,
                                           ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                           ZuUInt32 in_uNumChannels);
void ProcessInterpBiquadFilterAndMix_V4F32(ZuReal32** in_ppInputData, ZU::ZuBiquadCoefficients** in_ppCoefs,
                                           ZU::ZuBiquadMemories** io_ppMemories, ZuReal32** io_pOutputData,
                                           ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev,
                                           const ZuReal32** in_ppMxVectorNext,
                                           ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                           ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs);
void ProcessPairedInterpBiquadFilterAndMix_V4F32(
    ZuReal32** in_ppInputData, ZU::ZuBiquadCoefficients** in_ppCoefs1, ZU::ZuBiquadMemories** io_ppMemories1,
    ZU::ZuBiquadCoefficients** in_ppCoefs2, ZU::ZuBiquadMemories** io_ppMemories2, ZuReal32** io_pOutputData,
    ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev, const ZuReal32** in_ppMxVectorNext,
    ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages, ZuUInt32 in_uNumInputs,
    ZuUInt32 in_uNumOutputs);

// Portable kernels for any pair of layouts, with the closed-form ramp: frame i gets
// fPrev + (i + 1) x (fNext - fPrev) / n, the last frame exactly fNext.
void ApplyGainAndInterleaveXY(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainAndInterleaveXYInt16(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainN(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
void ApplyGainNInt16(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain);
