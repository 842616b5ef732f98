#include "SoundEngine/ZuAudiolib/Common/ZuPipelineBufferBase.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

void ZuPipelineBufferBase::GarbageCollectFreeListBuckets() {
  ZuSeamCalls::Record("ZuPipelineBufferBase::GarbageCollectFreeListBuckets");
}
