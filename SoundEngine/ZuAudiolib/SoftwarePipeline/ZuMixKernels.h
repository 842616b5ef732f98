// The mixing, gain and biquad kernels, four samples at a time. Each kernel exists in two forms built
// from one source: ZuMixKernels::Native over the platform's vectors (NEON, SSE2) and
// ZuMixKernels::Scalar over the scalar form of the layer. Both compute the same floats bit for bit
// (normal-range data; ARMv7 NEON flushes denormals and gives the default NaN).
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuBiquad.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"

namespace ZuMixKernels {

// A gain or a gain step smaller than this in magnitude counts as zero in the mixing kernels.
constexpr ZuReal32 kEpsilon = 1.1920929e-07f;
// Memories of a biquad below this in magnitude become 0 at the end of every call.
constexpr ZuReal32 kBiquadDenormalLimit = 1e-30f;
// The fused filter-and-mix filters at most this many frames at a time into its stack scratch.
constexpr ZuUInt32 kFilterMixChunkFrames = 1024;

namespace Native {
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernelsDecl.inl"
}
namespace Scalar {
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernelsDecl.inl"
}

}  // namespace ZuMixKernels
