// The parts every test effect plug-in shares: it reports itself as an effect of this build, frees
// itself through the allocator that made it at Term, and is made by a registry callback.
#pragma once

#include <new>

#include "ZU/SoundEngine/Common/IZuPlugin.h"

namespace ZuTest {

template <class Interface>
class EffectPluginBase : public Interface {
 public:
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    IZuPlugin* pSelf = this;
    pSelf->~IZuPlugin();
    in_pAllocator->Free(pSelf);
    return ZU_Success;
  }
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_info) override {
    out_info.eType = ZuPluginTypeEffect;
    out_info.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
    Describe(out_info);
    return ZU_Success;
  }
  // What differs from an in-place effect.
  virtual void Describe(ZuPluginInfo&) {}
};

// A registry creation callback for T.
template <class T>
IZuPlugin* CreateEffectPlugin(IZuPluginMemAlloc* in_pAllocator) {
  void* p = in_pAllocator->Malloc(sizeof(T), __FILE__, __LINE__);
  return p ? ::new (p) T() : nullptr;
}

}  // namespace ZuTest
