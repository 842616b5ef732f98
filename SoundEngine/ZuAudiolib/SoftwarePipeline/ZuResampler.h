// Changes the playback rate of one voice: source rate to pipeline rate, times the voice's pitch.
// A 16.16 index walks the input; outputs interpolate linearly between neighbouring input frames, and
// pitch changes ramp the frame skip over 1024 ramp units.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuChannelMapping.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResamplerKernels.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"

enum PitchOperatingMode {
  PitchOperatingMode_Bypass = 0,
  PitchOperatingMode_Fixed = 1,
  PitchOperatingMode_Interpolating = 2,
  PitchOperatingMode_Last = 3
};

enum InputDataType {
  I16_1Chan = 0,
  I16_2Chan = 1,
  I16_NChan = 2,
  Native_1Chan = 3,
  Native_2Chan = 4,
  Native_NChan = 5,
  NumInputDataType = 6,
  InputDataType_Unsupported = 255
};

class CZuResampler {
 public:
  CZuResampler();
  ~CZuResampler() { Term(); }

  static void InitDSPFunctTable();
  static ZuPitchDSPFunc PitchDSPFuncTable[PitchOperatingMode_Last * NumInputDataType];

  // ZU_Fail for a format neither 16-bit nor float, a pipeline rate of 0 or a failed allocation.
  ZURESULT Init(ZuAudioFormat* io_pFormat, ZuUInt32 in_uSampleRate);
  void Term();

  // A NaN pitch keeps the previous one (0 cents before the first). An unchanged pitch, the usual
  // case, only refreshes the mode.
  void SetPitch(ZuReal32 in_fPitchVal, bool in_bInterpolate) {
    if (in_fPitchVal == m_fTargetPitchVal && !m_bFirstSetPitch)
      UpdateMode();
    else
      SetNewPitch(in_fPitchVal, in_bInterpolate);
  }
  void SetPitchForTimeSkip(ZuReal32 in_fPitchVal);
  ZuUInt32 PitchToFrameSkip(ZuReal32 in_fPitchVal) const;
  ZuReal32 GetLastRate() const;

  ZURESULT Execute(ZuAudioBuffer* io_pInBuffer, ZuAudioBuffer* io_pOutBuffer);

  void SwitchTo(const ZuAudioFormat& in_format, ZuReal32 in_fPitch, ZuAudioBuffer* io_pBuffer,
                ZuUInt32 in_uSampleRate);
  void SetLastValues(const ZuReal32* in_pValues);
  void GetLastValues(ZuReal32* out_pValues) const;
  void SetChannelMapping(const ZuChannelConfig& in_config, ZuChannelMappingFunc in_pfMapping);
  static ZuUInt8 GetDSPFunctionIndex(const ZuAudioFormat& in_format);

  // Swap a buffer of interleaved float frames for planes of the same configuration and size (or the
  // reverse), through the pipeline buffer cache; on the cache's failure nothing changes.
  static ZURESULT DeinterleaveAndSwapOutput(ZuPipelineBufferBase* io_pBuffer);
  static ZURESULT InterleaveAndSwapOutput(ZuPipelineBufferBase* io_pBuffer);
  // Float frames <-> float planes (stride uMaxFrames), the LFE placed as in file order.
  static void Deinterleave_Native_NChan(const ZuAudioBuffer* in_pIn, ZuAudioBuffer* io_pOut);
  static void Interleave_Native_NChan(const ZuAudioBuffer* in_pIn, ZuAudioBuffer* io_pOut);

  bool HasOffsets() const { return m_InternalPitchState.uInFrameOffset || m_InternalPitchState.uOutFrameOffset; }
  void ResetOffsets() {
    m_InternalPitchState.uInFrameOffset = 0;
    m_InternalPitchState.uOutFrameOffset = 0;
  }

  void SetRequestedFrames(ZuUInt32 in_uFrames) { m_InternalPitchState.uRequestedFrames = in_uFrames; }
  PitchOperatingMode GetMode() const { return m_PitchOperationMode; }
  const ZuInternalPitchState& GetState() const { return m_InternalPitchState; }
  ZuInternalPitchState& GetState() { return m_InternalPitchState; }

 private:
  CZuResampler(const CZuResampler&) = delete;
  CZuResampler& operator=(const CZuResampler&) = delete;
  void SetNewPitch(ZuReal32 in_fPitchVal, bool in_bInterpolate);
  void UpdateMode() {
    const ZuInternalPitchState& st = m_InternalPitchState;
    if (st.uCurrentFrameSkip != st.uTargetFrameSkip)
      m_PitchOperationMode = PitchOperatingMode_Interpolating;
    else
      m_PitchOperationMode = st.uTargetFrameSkip != kZuPitchIndexOne ? PitchOperatingMode_Fixed : PitchOperatingMode_Bypass;
  }
  bool IsI16() const { return m_DSPFunctionIndex < Native_1Chan; }

  ZuInternalPitchState m_InternalPitchState;
  PitchOperatingMode m_PitchOperationMode;
  ZuReal32 m_fSampleRateConvertRatio;
  ZuReal32 m_fTargetPitchVal;
  ZuUInt8 m_DSPFunctionIndex;
  ZuUInt8 m_uNumChannels;
  bool m_bFirstSetPitch;
};
