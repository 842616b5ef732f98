// The resampler kernels over the scalar form of the vector layer, in every build.
#include <string.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResamplerKernels.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZuResamplerKernels {
namespace Scalar {
namespace S = ZuSimd::Scalar;
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResamplerKernels.inl"
}  // namespace Scalar
}  // namespace ZuResamplerKernels
