// Registration from another thread (a plug-in library loaded by the bank thread) while the audio
// thread creates plug-ins under the global lock.
#include <gtest/gtest.h>

#include "support/ZuTestBuiltInPlugins.h"

#include <atomic>
#include <thread>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

class Plugin : public IZuPlugin {
 public:
  // The object was built by placement new in a block from the plug-in allocator, so it is
  // destroyed by hand and the block handed back. No member may be used after the destructor call.
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    this->~Plugin();
    in_pAllocator->Free(this);
    return ZU_Success;
  }
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_info) override {
    out_info.eType = ZuPluginTypeEffect;
    out_info.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
    return ZU_Success;
  }
};

// A failed allocation gives null, and no constructor runs then.
IZuPlugin* Create(IZuPluginMemAlloc* in_pAllocator) {
  void* p = in_pAllocator->Malloc(sizeof(Plugin), __FILE__, __LINE__);
  return p ? new (p) Plugin() : nullptr;
}

TEST(EffectsMgrThreads, RegistrationOnOneThreadDoesNotRaceCreationUnderTheGlobalLock) {
  ZuTest::NoBuiltInPlugins noBuiltIns;
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 1, 1, Create, nullptr));
  const ZuUInt32 key = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 1, 1);
  std::atomic<bool> done(false);
  std::thread bank([&] {
    // IDs 2 to 399 are 398 registrations; with ID 1, made before the thread starts, that gives the
    // 399 counted at the end.
    for (ZuUInt32 id = 2; id < 400; ++id)
      EXPECT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 1, id, Create, nullptr));
    done = true;
  });
  long created = 0;
  while (!done || created < 100) {
    // Taken and released once a round, not held over the whole loop.
    CZuFunctionCritical lock;
    IZuPlugin* p = nullptr;
    ZuPluginInfo info;
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Alloc(key, p, info));
    p->Term(&ZuFXMemAlloc::m_instanceLower);
    ++created;
  }
  // The join comes before the count and Term, so the count covers the last registration and no
  // registration runs into the termination.
  bank.join();
  EXPECT_EQ(399u, CZuEffectsMgr::NumRegisteredFX());
  CZuEffectsMgr::Term();
  MemHooks::TermMemoryMgr();
}

}  // namespace
