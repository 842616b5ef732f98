// The shape every built-in plug-in shares: objects are built in memory from the allocator they are
// handed (never in a constructor) and destroyed back into it.
#pragma once

#include <new>

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"

namespace ZU {

template <typename T, typename... Args>
T* ZuPluginNew(IZuPluginMemAlloc* in_pAllocator, const char* in_pszFile, ZuUInt32 in_uLine, Args&&... in_args) {
  if (!in_pAllocator) return nullptr;
  void* p = ZuPluginAllocFor<T>(in_pAllocator, 1, in_pszFile, in_uLine);
  if (!p) return nullptr;
  return ::new (p) T(static_cast<Args&&>(in_args)...);
}

template <typename T>
void ZuPluginDelete(IZuPluginMemAlloc* in_pAllocator, T* in_pObject) {
  if (!in_pObject) return;
  in_pObject->~T();
  in_pAllocator->Free(in_pObject);
}

}  // namespace ZU

#define ZU_PLUGIN_NEW(alloc, T, ...) ::ZU::ZuPluginNew<T>((alloc), __FILE__, __LINE__, ##__VA_ARGS__)

#include "ZU/SoundEngine/Common/IZuPlugin.h"

namespace ZU {

// The information of an in-place effect that changes none of the host's other defaults.
inline ZURESULT ZuPluginInfoInPlaceEffect(ZuPluginInfo& out_rPluginInfo) {
  out_rPluginInfo.eType = ZuPluginTypeEffect;
  out_rPluginInfo.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
  out_rPluginInfo.bIsInPlace = true;
  return ZU_Success;
}

}  // namespace ZU
