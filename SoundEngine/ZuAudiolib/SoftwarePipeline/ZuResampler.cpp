/*
 * Turns a pitch in cents and a source-to-pipeline rate ratio into a 16.16 frame skip, and runs the
 * kernel that fits the current mode and sample type over the input. Init has to come first, since
 * it sets up the per-channel storage, the ratio and the kernel index. A pitch call then sets the
 * skips and the mode, and Execute picks its kernel from both. The kernels share one state struct
 * with this class, so a format switch has to convert the stored last frame as well as change the
 * index.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

using namespace ZU;

namespace K = ZuResamplerKernels::Native;
// The rows must follow the order of both enums, because Execute computes the slot as mode times 6
// plus type. Fixed mode with two float channels gives 1 x 6 + 4 = 10, which is
// Fixed_Native_2ChanV4F32. Float bypass has the same kernel in its three slots.
#define ZU_PITCH_KERNELS \
  { \
      K::Bypass_I16_1ChanV4F32,      K::Bypass_I16_2ChanV4F32,      K::Bypass_I16_NChanV4F32,\
      K::Bypass_Native_NChan,        K::Bypass_Native_NChan,        K::Bypass_Native_NChan,\
      K::Fixed_I16_1ChanV4F32,       K::Fixed_I16_2ChanV4F32,       K::Fixed_I16_NChanV4F32,\
      K::Fixed_Native_1ChanV4F32,    K::Fixed_Native_2ChanV4F32,    K::Fixed_Native_NChanV4F32,\
      K::Interpolating_I16_1Chan,    K::Interpolating_I16_2Chan,    K::Interpolating_I16_NChan,\
      K::Interpolating_Native_1Chan, K::Interpolating_Native_2Chan, K::Interpolating_Native_NChan}

namespace {
// index = mode x 6 + input data type
const ZuPitchDSPFunc kPitchKernels[PitchOperatingMode_Last * NumInputDataType] = ZU_PITCH_KERNELS;
}  // namespace

// Filled at load time as well, so a resampler never calls through an empty table.
ZuPitchDSPFunc CZuResampler::PitchDSPFuncTable[PitchOperatingMode_Last * NumInputDataType] = ZU_PITCH_KERNELS;

// Writes the constant set back over the shared static table, so it affects every resampler at
// once.
void CZuResampler::InitDSPFunctTable() { memcpy(PitchDSPFuncTable, kPitchKernels, sizeof(kPitchKernels)); }

// The unsupported index makes Execute refuse input until Init has stored a real one.
CZuResampler::CZuResampler()
    : m_PitchOperationMode(PitchOperatingMode_Bypass),
      m_fSampleRateConvertRatio(1.0f),
      m_fTargetPitchVal(0.0f),
      m_DSPFunctionIndex(InputDataType_Unsupported),
      m_uNumChannels(0),
      m_bFirstSetPitch(true) {
  // Clearing the allocation flag here matters: Init begins with Term, which would otherwise free
  // pointers that were never set.
  memset(&m_InternalPitchState, 0, sizeof(m_InternalPitchState));
  m_InternalPitchState.uFloatIndex = kZuPitchIndexOne;
  m_InternalPitchState.uInterpolationRampInc = 1;
}

// Adds a channel class of 0, 1 or 2 to the first index of the sample type. Six 16-bit channels
// give 0 + 2 = 2, and two 32-bit channels give 3 + 1 = 4. Any other sample width gives 255, which
// fails the range checks in Init and Execute.
ZuUInt8 CZuResampler::GetDSPFunctionIndex(const ZuAudioFormat& in_format) {
  const ZuUInt32 n = in_format.GetNumChannels();
  const ZuUInt32 uCh = n <= 1 ? 0 : (n == 2 ? 1 : 2);
  if (in_format.GetBitsPerSample() == 16) return static_cast<ZuUInt8>(I16_1Chan + uCh);
  if (in_format.GetBitsPerSample() == 32) return static_cast<ZuUInt8>(Native_1Chan + uCh);
  return InputDataType_Unsupported;
}

// An unsupported sample width is reported only at the end, after the storage is set up; Term or
// the destructor still releases it.
ZURESULT CZuResampler::Init(ZuAudioFormat* io_pFormat, ZuUInt32 in_uSampleRate) {
  // Releases what an earlier Init allocated before the pointers are replaced.
  Term();
  ZuInternalPitchState& st = m_InternalPitchState;
  const ZuUInt32 n = io_pFormat->GetNumChannels();
  if (in_uSampleRate == 0 || n == 0) return ZU_Fail;
  // Up to 8 channels live inside the state struct itself and need no heap memory.
  if (n <= kZuPitchMaxStaticChannels) {
    memset(st.fLastValueStatic, 0, sizeof(st.fLastValueStatic));
    st.fLastValue = st.fLastValueStatic;
    st.uChannelMapping = st.uChannelMappingStatic;
  } else {
    // Room for n floats whatever the format, which SwitchTo may change.
    void* pValues = MemoryMgr::Malign(ZuMemID_Processing, n * sizeof(ZuReal32), 16);
    void* pMapping = pValues ? MemoryMgr::Malloc(ZuMemID_Processing, n) : nullptr;
    // Either allocation may have failed. The flag is still false here and Term has pointed the
    // state at its inline arrays, so only the first block has to be given back.
    if (!pMapping) {
      if (pValues) MemoryMgr::Free(ZuMemID_Processing, pValues);
      return ZU_Fail;
    }
    // The stored previous frame starts as silence.
    memset(pValues, 0, n * sizeof(ZuReal32));
    st.fLastValue = static_cast<ZuReal32*>(pValues);
    st.uChannelMapping = static_cast<ZuUInt8*>(pMapping);
    st.bLastValuesAllocated = true;
  }
  m_uNumChannels = static_cast<ZuUInt8>(n);
  // Integer division: a 48000 core with a 24000 output gives 2, while a 96000 output gives 0 and
  // is raised to 1.
  const ZuUInt32 uInc = ZuAudioLibSettings::g_pipelineCoreFrequency / in_uSampleRate;
  st.uInterpolationRampInc = uInc ? uInc : 1;  // a ramp always ends
  // Input frames per output frame at zero pitch, so 24000 into 48000 gives 0.5.
  m_fSampleRateConvertRatio = static_cast<ZuReal32>(io_pFormat->uSampleRate) / static_cast<ZuReal32>(in_uSampleRate);
  m_DSPFunctionIndex = GetDSPFunctionIndex(*io_pFormat);
  // Needs the channel count and the kernel index stored above, as the loop runs over the first and
  // IsI16 reads the second.
  SetChannelMapping(io_pFormat->channelConfig,
                    IsI16() ? ZuWaveChannelMappingFunc : ZuPipelineChannelMappingFunc);
  return m_DSPFunctionIndex < NumInputDataType ? ZU_Success : ZU_Fail;
}

// Frees both arrays under one flag, which Init sets only once both exist. Clearing the flag lets
// Term run again without a double free. Pitch, ratio and mode are kept.
void CZuResampler::Term() {
  ZuInternalPitchState& st = m_InternalPitchState;
  if (st.bLastValuesAllocated) {
    MemoryMgr::Free(ZuMemID_Processing, st.fLastValue);
    MemoryMgr::Free(ZuMemID_Processing, st.uChannelMapping);
    st.bLastValuesAllocated = false;
  }
  st.fLastValue = st.fLastValueStatic;
  st.uChannelMapping = st.uChannelMappingStatic;
  ResetOffsets();
}

void CZuResampler::SetChannelMapping(const ZuChannelConfig& in_config, ZuChannelMappingFunc in_pfMapping) {
  for (ZuUInt32 i = 0; i < m_uNumChannels; ++i) {
    const ZuUInt8 uPlane = in_pfMapping(in_config, static_cast<ZuUInt8>(i));
    // A plane outside the channel count falls back to the channel's own index, so a stored entry
    // always names an existing plane. With 2 channels, a mapping of 5 for channel 1 is stored as
    // 1.
    m_InternalPitchState.uChannelMapping[i] = uPlane < m_uNumChannels ? uPlane : static_cast<ZuUInt8>(i);
  }
}

// The factor is 1/1200, so 1200 cents double the rate. At 0 cents and a ratio of 0.5 the result is
// 65536 x 0.5 = 32768, half an input frame per output frame. Adding 0.5 makes the cast round to
// nearest.
ZuUInt32 CZuResampler::PitchToFrameSkip(ZuReal32 in_fPitchVal) const {
  const ZuReal32 s = powf(2.0f, in_fPitchVal * 0.00083333335f) * 65536.0f * m_fSampleRateConvertRatio + 0.5f;
  // Written as a negated comparison because NaN fails every comparison and must not reach the
  // integer cast.
  if (!(s < 2147483648.0f)) return 0x7FFFFFFF;  // also NaN
  const ZuUInt32 u = s > 0.0f ? static_cast<ZuUInt32>(s) : 0;
  // A skip of 0 would never move through the input, so the smallest step is 1.
  return u ? u : 1;
}

// Divides the sample rate ratio out again, leaving the pitch factor alone: a skip of 32768 at a
// ratio of 0.5 gives 1.0.
ZuReal32 CZuResampler::GetLastRate() const {
  return static_cast<ZuReal32>(m_InternalPitchState.uCurrentFrameSkip) / 65536.0f / m_fSampleRateConvertRatio;
}

void CZuResampler::SetNewPitch(ZuReal32 in_fPitchVal, bool in_bInterpolate) {
  ZuInternalPitchState& st = m_InternalPitchState;
  // NaN compares unequal to everything, so without this each NaN call would start another ramp.
  if (isnan(in_fPitchVal)) in_fPitchVal = m_fTargetPitchVal;
  if (m_bFirstSetPitch) {
    // The first pitch applies at once, as there is no earlier rate to ramp from.
    st.uCurrentFrameSkip = st.uTargetFrameSkip = PitchToFrameSkip(in_fPitchVal);
    st.uInterpolationRampCount = kZuPitchRampEnd;
    m_fTargetPitchVal = in_fPitchVal;
    m_bFirstSetPitch = false;
  } else if (in_fPitchVal != m_fTargetPitchVal) {
    if (m_PitchOperationMode == PitchOperatingMode_Interpolating) {
      const ZuInt64 iCur = st.uCurrentFrameSkip;
      // A pitch change during a ramp starts from the skip reached so far, not from the old ramp's
      // start. Going from 65536 to 131072 with the count at 512 gives 65536 + 512 x 65536 / 1024 =
      // 98304. Signed 64-bit values are needed because the difference is negative when the pitch
      // falls.
      const ZuInt64 iReached =
          iCur + (static_cast<ZuInt64>(st.uInterpolationRampCount) * (static_cast<ZuInt64>(st.uTargetFrameSkip) - iCur)) / 1024;
      st.uCurrentFrameSkip = iReached == 0 ? 1 : (iReached < 0 || iReached > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ZuUInt32>(iReached));
    }
    st.uTargetFrameSkip = PitchToFrameSkip(in_fPitchVal);
    st.uInterpolationRampCount = 0;
    m_fTargetPitchVal = in_fPitchVal;
    // Equal skips make UpdateMode choose Fixed or Bypass, so no ramp runs.
    if (!in_bInterpolate) st.uCurrentFrameSkip = st.uTargetFrameSkip;
  }
  UpdateMode();
}

// Jumps to the pitch without a ramp and leaves the mode alone; the next SetPitch refreshes it,
// even for the same pitch. An unchanged pitch leaves a running ramp as it is.
void CZuResampler::SetPitchForTimeSkip(ZuReal32 in_fPitchVal) {
  ZuInternalPitchState& st = m_InternalPitchState;
  if (isnan(in_fPitchVal)) in_fPitchVal = m_fTargetPitchVal;
  if (m_bFirstSetPitch || in_fPitchVal != m_fTargetPitchVal) {
    st.uCurrentFrameSkip = st.uTargetFrameSkip = PitchToFrameSkip(in_fPitchVal);
    st.uInterpolationRampCount = kZuPitchRampEnd;
    m_fTargetPitchVal = in_fPitchVal;
    m_bFirstSetPitch = false;
  }
}

ZURESULT CZuResampler::Execute(ZuAudioBuffer* io_pInBuffer, ZuAudioBuffer* io_pOutBuffer) {
  if (io_pInBuffer->uValidFrames == 0) return ZU_NoMoreData;
  // An index of 255 would read past the end of the table.
  if (m_DSPFunctionIndex >= NumInputDataType) return ZU_Fail;
  ZuInternalPitchState& st = m_InternalPitchState;
  // Never past the output planes.
  const ZuUInt32 uRequested =
      st.uRequestedFrames < io_pOutBuffer->uMaxFrames ? st.uRequestedFrames : io_pOutBuffer->uMaxFrames;
  // A ramp can end partway through a buffer, with input left and the output not yet full. The next
  // pass then carries on in the same buffers with the Fixed kernel.
  for (;;) {
    const ZURESULT eResult =
        PitchDSPFuncTable[m_PitchOperationMode * NumInputDataType + m_DSPFunctionIndex](io_pInBuffer, io_pOutBuffer,
                                                                                        uRequested, &st);
    if (m_PitchOperationMode == PitchOperatingMode_Interpolating && st.uInterpolationRampCount >= kZuPitchRampEnd) {
      // Fixed is chosen even when the target skip is exactly one frame; Bypass comes back only
      // when a later SetPitch runs UpdateMode.
      m_PitchOperationMode = PitchOperatingMode_Fixed;
      st.uCurrentFrameSkip = st.uTargetFrameSkip;
    }
    if (io_pInBuffer->uValidFrames == 0 || eResult == ZU_DataReady) return eResult;
  }
}

// Gives the last frame as floats whatever its stored type, so 16-bit -16384 becomes -0.5. The
// caller provides room for one value per channel.
void CZuResampler::GetLastValues(ZuReal32* out_pValues) const {
  const ZuInternalPitchState& st = m_InternalPitchState;
  for (ZuUInt32 c = 0; c < m_uNumChannels; ++c)
    out_pValues[c] = IsI16() ? static_cast<ZuReal32>(st.iLastValue[c]) * (1.0f / 32768.0f) : st.fLastValue[c];
}

void CZuResampler::SetLastValues(const ZuReal32* in_pValues) {
  ZuInternalPitchState& st = m_InternalPitchState;
  const bool bI16 = IsI16();
  for (ZuUInt32 c = 0; c < m_uNumChannels; ++c) {
    if (!bI16) {
      st.fLastValue[c] = in_pValues[c];
      continue;
    }
    ZuReal32 f = in_pValues[c] * 32767.0f;
    // NaN passes through both comparisons unchanged, which is why the next line tests for it
    // before the cast. In range, the cast truncates: 0.5 becomes 16383.5 and is stored as 16383.
    f = f < -32768.0f ? -32768.0f : (f > 32767.0f ? 32767.0f : f);
    st.iLastValue[c] = isnan(f) ? 0 : static_cast<ZuInt16>(f);
  }
}

void CZuResampler::SwitchTo(const ZuAudioFormat& in_format, ZuReal32 in_fPitch, ZuAudioBuffer*,
                            ZuUInt32 in_uSampleRate) {
  // The channel count is an 8-bit field, so 255 entries cover its largest value.
  ZuReal32 kept[255];
  // Must run before the index changes, because the old index tells whether the shared storage
  // holds shorts or floats.
  GetLastValues(kept);
  if (in_uSampleRate) {
    const ZuReal32 fRatio = static_cast<ZuReal32>(in_format.uSampleRate) / static_cast<ZuReal32>(in_uSampleRate);
    if (fRatio != m_fSampleRateConvertRatio) {
      m_fSampleRateConvertRatio = fRatio;
      // Makes SetPitch recompute the skip even for an unchanged pitch, and without a ramp. A
      // source going from 48000 to 24000 on a 48000 pipeline drops from 65536 to 32768 at once.
      m_bFirstSetPitch = true;
    }
  }
  SetPitch(in_fPitch, true);
  // Uses the stored channel count rather than the new format's, since the last values and the
  // mapping were sized for it.
  const ZuUInt32 uCh = m_uNumChannels <= 1 ? 0 : (m_uNumChannels == 2 ? 1 : 2);
  if (in_format.GetBitsPerSample() == 16)
    m_DSPFunctionIndex = static_cast<ZuUInt8>(I16_1Chan + uCh);
  else if (in_format.GetBitsPerSample() == 32)
    m_DSPFunctionIndex = static_cast<ZuUInt8>(Native_1Chan + uCh);
  else
    m_DSPFunctionIndex = InputDataType_Unsupported;
  // Written back only now, so that the values take the new sample type.
  SetLastValues(kept);
}
