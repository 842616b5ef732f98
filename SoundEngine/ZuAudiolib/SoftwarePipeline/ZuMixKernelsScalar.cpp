// The kernels over the scalar form of the vector layer, in every build.
#include <math.h>
#include <string.h>

#include <type_traits>
#include <utility>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZuMixKernels {
namespace Scalar {
namespace S = ZuSimd::Scalar;
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.inl"
}  // namespace Scalar
}  // namespace ZuMixKernels
