/*
 * Keeps one process-wide record of processor features and cache sizes, built on the first call of
 * Instance; the sizes are fixed defaults rather than measured values.
 */
#include "ZU/SoundEngine/Common/ZuProcessorFeatures.h"

namespace ZU {

ZuRuntimeEnvironmentMgr* ZuRuntimeEnvironmentMgr::Instance() {
  static ZuRuntimeEnvironmentMgr s_instance;
  return &s_instance;
}

ZuRuntimeEnvironmentMgr::ZuRuntimeEnvironmentMgr() {
  ProcessorInfo.uSIMDProcessorSupport = 0;
  Initialize();
}

// Leaves the feature mask alone, so a repeated call does not undo DisableSIMDSupport.
void ZuRuntimeEnvironmentMgr::Initialize() {
  ProcessorInfo.uL2CacheSize = kDefaultL2CacheSize;
  ProcessorInfo.uCacheLineSize = kDefaultCacheLineSize;
}

void ZuRuntimeEnvironmentMgr::DisableSIMDSupport(ZuSIMDProcessorSupport in_flag) {
  ProcessorInfo.uSIMDProcessorSupport &= ~(ZuUInt32)in_flag;
}

// Given several bits, one that is set is enough for true.
bool ZuRuntimeEnvironmentMgr::GetSIMDSupport(ZuSIMDProcessorSupport in_flag) const {
  return (ProcessorInfo.uSIMDProcessorSupport & (ZuUInt32)in_flag) != 0;
}

ZuUInt32 ZuRuntimeEnvironmentMgr::GetCacheSize() const { return ProcessorInfo.uL2CacheSize; }

ZuUInt32 ZuRuntimeEnvironmentMgr::GetCacheLineSize() const { return ProcessorInfo.uCacheLineSize; }

}  // namespace ZU
