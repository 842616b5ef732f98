// The kernels over the platform's vectors (NEON, SSE2; the scalar form where there are none).
#include <math.h>
#include <string.h>

#include <type_traits>
#include <utility>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZuMixKernels {
namespace Native {
namespace S = ZuSimd::Native;
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.inl"
}  // namespace Native
}  // namespace ZuMixKernels
