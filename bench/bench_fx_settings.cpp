// A parameter change of effect settings that 100 running instances use (SetFXParam: the settings'
// own object, then each instance's copy through its subscriber) against 100 direct SetParam calls
// on the same copies. The parameter is driven by nothing, so each instance takes the value as it is.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "bench/ZuBenchRatio.h"

namespace {

const int kInstances = 100;

class Param : public IZuPluginParam {
 public:
  static Param* New(IZuPluginMemAlloc* in_pAllocator) {
    void* p = in_pAllocator->Malloc(sizeof(Param), __FILE__, __LINE__);
    return p ? ::new (p) Param() : nullptr;
  }
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override { return New(in_pAllocator); }
  ZURESULT Init(IZuPluginMemAlloc*, const void*, ZuUInt32) override { return ZU_Success; }
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    this->~Param();
    in_pAllocator->Free(this);
    return ZU_Success;
  }
  ZURESULT SetParamsBlock(const void*, ZuUInt32) override { return ZU_Success; }
  ZURESULT SetParam(ZuPluginParamID in_id, const void* in_pValue, ZuUInt32 in_uSize) override {
    if (in_id >= 0 && in_id < 8 && in_uSize == 4) memcpy(&values[in_id], in_pValue, 4);
    return ZU_Success;
  }
  float values[8] = {};
};

// Settings outside the object index (key 0): the fixture's release destroys them.
struct Fixture {
  Fixture() {
    if (!ZU::MemoryMgr::IsInitialized()) {
      ZuMemSettings settings;
      ZU::MemoryMgr::GetDefaultSettings(settings);
      ZU::MemoryMgr::Init(&settings);
    }
    pFx = CZuFxShareSet::Create();
    pFx->SetFX(0x10002, Param::New(&ZuFXMemAlloc::m_instanceUpper));
    pFx->InitPropertyValue(3, 0.f, ZuRtpcAccum_None);
    for (PluginRTPCSub& s : subs) s.Clone(pFx, ZuRTPCKey(), nullptr, false);
  }
  ~Fixture() {
    for (PluginRTPCSub& s : subs) s.Term();
    pFx->Release();
  }
  CZuFxBase* pFx;
  PluginRTPCSub subs[kInstances];
};

void Zu_SetFXParam(benchmark::State& state) {
  Fixture f;
  float v = 0.f;
  for (auto _ : state) {
    v += 1.f;
    f.pFx->SetFXParam(3, &v, 4, true);
  }
  state.SetItemsProcessed(state.iterations());
}

void Ref_SetFXParam(benchmark::State& state) {
  Fixture f;
  float v = 0.f;
  for (auto _ : state) {
    v += 1.f;
    f.pFx->GetFXParam()->SetParam(3, &v, 4);
    for (PluginRTPCSub& s : f.subs) s.pParam->SetParam(3, &v, 4);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(Zu_SetFXParam)->Name("Zu/SetFXParam100");
BENCHMARK(Ref_SetFXParam)->Name("Ref/SetFXParam100");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
