// Instances join and leave effect settings from another thread (as an output device's sink and
// effects do) while the audio thread pushes changes to every instance: the walks and the joins
// share the settings' instance lock, and an instance is out of the list before its copy goes.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestFxSettings.h"

namespace {

// Keeps the last value of each of a few properties; cloned and pushed to from two threads.
class CountingParam : public IZuPluginParam {
 public:
  static CountingParam* New(IZuPluginMemAlloc* in_pAllocator) {
    void* p = in_pAllocator->Malloc(sizeof(CountingParam), __FILE__, __LINE__);
    return p ? ::new (p) CountingParam() : nullptr;
  }
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override { return New(in_pAllocator); }
  ZURESULT Init(IZuPluginMemAlloc*, const void*, ZuUInt32) override { return ZU_Success; }
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    this->~CountingParam();
    in_pAllocator->Free(this);
    return ZU_Success;
  }
  ZURESULT SetParamsBlock(const void*, ZuUInt32) override { return ZU_Success; }
  ZURESULT SetParam(ZuPluginParamID in_id, const void* in_pValue, ZuUInt32 in_uSize) override {
    if (in_id >= 0 && in_id < 4 && in_uSize == 4) memcpy(&values[in_id], in_pValue, 4);
    ++pushes;
    return ZU_Success;
  }
  ZuReal32 values[4] = {};
  int pushes = 0;
};

TEST(FxSettingsThreads, InstancesJoinAndLeaveWhilePushesWalkTheList) {
  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, engine.Init());
  CZuFxBase* pFx = ZuTest::MakeEffect(800, true, 0x80001);
  ASSERT_NE(nullptr, pFx);
  pFx->SetFX(0x80001, CountingParam::New(&ZuFXMemAlloc::m_instanceUpper));
  pFx->InitPropertyValue(1, 0.f, ZuRtpcAccum_None);
  const ZuInt32 iRefs = pFx->GetRefCount();

  PluginRTPCSub resident;
  {
    CZuFunctionCritical lock;
    ASSERT_TRUE(resident.Clone(pFx, nullptr));
  }
  std::atomic<bool> bStop{false};
  std::atomic<int> nJoined{0};
  std::thread device([&] {
    while (!bStop.load()) {
      PluginRTPCSub s;
      if (s.Clone(pFx, ZuRTPCKey(), nullptr, false)) ++nJoined;
      s.Term();
    }
  });
  // Until the other thread has joined and left often, however slowly it starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 300 || (nJoined.load() < 200 && std::chrono::steady_clock::now() < deadline); ++i) {
    CZuFunctionCritical lock;
    const ZuReal32 f = (ZuReal32)i;
    pFx->SetFXParam(1, &f, 4, true);
    pFx->CalculateProperties();
  }
  bStop = true;
  device.join();
  EXPECT_GT(nJoined.load(), 0);
  EXPECT_EQ(1u, pFx->NumInstances()) << "the resident instance only";
  EXPECT_EQ(iRefs + 1, pFx->GetRefCount());
  CountingParam* pCopy = static_cast<CountingParam*>(resident.pParam);
  ASSERT_NE(nullptr, pCopy);
  EXPECT_GT(pCopy->pushes, 0);
  {
    CZuFunctionCritical lock;
    resident.Term();
  }
  EXPECT_EQ(iRefs, pFx->GetRefCount());
  pFx->Release();
  engine.Term();
  EXPECT_TRUE(engine.StopHost());
}

}  // namespace
