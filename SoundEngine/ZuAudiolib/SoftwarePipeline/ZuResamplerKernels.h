// The resampler's state and its kernels. Each kernel exists in two forms built from one source:
// ZuResamplerKernels::Native over the platform's vectors and ZuResamplerKernels::Scalar over the
// scalar form of the layer; both compute the same floats bit for bit on normal-range data.
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

// Above this count Init takes both per-channel arrays from the heap.
constexpr ZuUInt32 kZuPitchMaxStaticChannels = 8;
// At this count a ramp has reached its target: current + 1024 x (target - current) / 1024 equals
// the target.
constexpr ZuUInt32 kZuPitchRampEnd = 1024;
// 1.0 in 16.16. UpdateMode selects Bypass when both skips equal it.
constexpr ZuUInt32 kZuPitchIndexOne = 0x10000;

// Carries everything a kernel needs from one call to the next. With up to 8 channels the pointers
// refer to arrays inside the same struct, so a plain copy would still point into the original.
struct ZuInternalPitchState {
  union {
    ZuReal32 fLastValueStatic[kZuPitchMaxStaticChannels];
    ZuInt16 iLastValueStatic[2 * kZuPitchMaxStaticChannels];
  };
  // Both views share one address, and the input type decides which is valid. Changing the type
  // requires converting the values, as SwitchTo does.
  union {
    ZuReal32* fLastValue;
    ZuInt16* iLastValue;
  };
  // Both offsets are cleared together by ResetOffsets, which Term also calls.
  ZuUInt32 uInFrameOffset;
  ZuUInt32 uOutFrameOffset;
  ZuUInt32 uFloatIndex;
  // Start of the ramp while it differs from the target; equal values mean no ramp is needed.
  ZuUInt32 uCurrentFrameSkip;
  ZuUInt32 uTargetFrameSkip;
  ZuUInt32 uInterpolationRampCount;
  // Init keeps this at 1 or more.
  ZuUInt32 uInterpolationRampInc;
  // Execute caps this at the output buffer's length before a kernel sees it.
  ZuUInt32 uRequestedFrames;
  ZuUInt8 uChannelMappingStatic[kZuPitchMaxStaticChannels];
  ZuUInt8* uChannelMapping;
  // True only when both arrays came from the heap; Term frees them on this flag alone.
  bool bLastValuesAllocated;
};

// (input, output, requested frames, state) -> ZU_DataReady or ZU_DataNeeded.
typedef ZURESULT (*ZuPitchDSPFunc)(ZuAudioBuffer* io_pInBuffer, ZuAudioBuffer* io_pOutBuffer,
                                   ZuUInt32 in_uRequestedFrames, ZuInternalPitchState* io_pState);

namespace ZuResamplerKernels {

// One list expanded in both namespaces, so the two sets of declarations cannot drift apart.
#define ZU_RESAMPLER_KERNEL_DECLS                                                                        \
  ZURESULT Bypass_I16_1ChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);       \
  ZURESULT Bypass_I16_2ChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);       \
  ZURESULT Bypass_I16_NChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);       \
  ZURESULT Bypass_Native_NChan(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);         \
  ZURESULT Fixed_I16_1ChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);        \
  ZURESULT Fixed_I16_2ChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);        \
  ZURESULT Fixed_I16_NChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);        \
  ZURESULT Fixed_Native_1ChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);     \
  ZURESULT Fixed_Native_2ChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);     \
  ZURESULT Fixed_Native_NChanV4F32(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);     \
  ZURESULT Interpolating_I16_1Chan(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);     \
  ZURESULT Interpolating_I16_2Chan(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);     \
  ZURESULT Interpolating_I16_NChan(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);     \
  ZURESULT Interpolating_Native_1Chan(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);  \
  ZURESULT Interpolating_Native_2Chan(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);  \
  ZURESULT Interpolating_Native_NChan(ZuAudioBuffer*, ZuAudioBuffer*, ZuUInt32, ZuInternalPitchState*);

namespace Native {
// The dispatch table in ZuResampler.cpp is filled from this set.
ZU_RESAMPLER_KERNEL_DECLS
}
namespace Scalar {
ZU_RESAMPLER_KERNEL_DECLS
}
#undef ZU_RESAMPLER_KERNEL_DECLS

}  // namespace ZuResamplerKernels
