// The resampler kernels over the platform's vectors (NEON, SSE2; the scalar form where there are none).
#include <string.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResamplerKernels.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZuResamplerKernels {
namespace Native {
namespace S = ZuSimd::Native;
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResamplerKernels.inl"
}  // namespace Native
}  // namespace ZuResamplerKernels
