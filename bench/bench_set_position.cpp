// SetPosition through the interface (checks, reservation, commit) against the same record reserved
// and committed with no checks, on an engine without audio thread; the queue is read between batches
// outside the timing.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "bench/ZuBenchEngineStart.h"
#include "bench/ZuBenchRatio.h"
#include "ZuTestJavaHost.h"

namespace {

const int kBatch = 1024;  // records between two reads of the queue


ZuSoundPosition Position(ZuUInt32 in_i) {
  ZuSoundPosition p;
  p.orientationFront = ZuVector{0.0f, 0.0f, 1.0f};
  p.orientationTop = ZuVector{0.0f, 1.0f, 0.0f};
  p.position = ZuVector64{(double)in_i, 1.0, 2.0};
  return p;
}

template <typename Write>
void Run(benchmark::State& state, Write in_write) {
  if (!ZuBenchStartEngine()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  const ZuSoundPosition p = Position(3);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) in_write((ZuGameObjectID)(i & 63), p);
    state.PauseTiming();
    ZU::SoundEngine::RenderAudio(true);  // a frame here reads the queue
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void ZuSetPosition(benchmark::State& state) {
  Run(state, [](ZuGameObjectID in_id, const ZuSoundPosition& in_p) {
    benchmark::DoNotOptimize(ZU::SoundEngine::SetPosition(in_id, in_p, ZuSetPositionFlags_Default));
  });
}

void RefReserveCommit(benchmark::State& state) {
  Run(state, [](ZuGameObjectID in_id, const ZuSoundPosition& in_p) {
    ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_GameObjPosition, ZuQueuedMsg::Sizeof_GameObjPosition());
    if (!pMsg) return;
    pMsg->gameobjpos.gameObjID = in_id;
    pMsg->gameobjpos.Position = in_p;
    pMsg->gameobjpos.eFlags = ZuSetPositionFlags_Default;
    g_pAudioMgr->FinishWrite(pMsg);
    benchmark::DoNotOptimize(pMsg);
  });
}

}  // namespace

BENCHMARK(ZuSetPosition)->Name("Zu/SetPosition");
BENCHMARK(RefReserveCommit)->Name("Ref/SetPosition");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The budget of one call as a share of a 1024-frame buffer at 48 kHz.
  auto it = reporter.Rates().find("Zu/SetPosition");
  if (it != reporter.Rates().end() && it->second > 0) {
    const double ns = 1e9 / it->second;
    printf("  SetPosition: %.1f ns, %.6f%% of a 21.3 ms buffer (budget 100 ns)\n", ns, 100.0 * ns / 21.333e6);
  }
  ZU::SoundEngine::Term();
  if (ZU::IZuStreamMgr::Get()) ZU::IZuStreamMgr::Get()->Destroy();
  ZU::MemoryMgr::Term();
  benchmark::Shutdown();
  return 0;
}
