// From PostEvent to the node's play for a one-action event, per event, on 1 and 4 posting threads
// (each posting thread also reads the queue after every batch, as a game thread draining a full
// queue would); against a std::mutex-guarded std::vector of the same records, with the event found
// in a std::unordered_map. And delayed actions, 32 or 1000 at a time, queued and run tick by tick
// through the pending list, against a std::multimap.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuMultiKeyList.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "bench/ZuBenchEngineIO.h"
#include "bench/ZuBenchRatio.h"
#include "ZuTestJavaHost.h"

namespace {

const int kBatch = 64;  // posts between two reads of the queue
const ZuUniqueID kEvent = 10;

std::atomic<long> g_plays{0};

// Stands in for a sound at the end of the play path: it bumps a counter and returns success
// without starting a voice, so the timing covers what it takes to reach a node and not what
// playing one costs.
class CountingNode : public CZuParameterNode {
 public:
  // The storage comes from the engine's memory manager and the object is built in it by placement
  // new, so this can run only after the manager is initialised; StartEngine calls it after Init. A
  // failed allocation yields null.
  static CountingNode* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CountingNode));
    if (!p) return nullptr;
    CountingNode* pNode = ::new (p) CountingNode();
    pNode->m_key = in_id;
    return pNode;
  }
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_Sound; }
  ZURESULT PlayInternal(ZuPBIParams&) override {
    g_plays.fetch_add(1, std::memory_order_relaxed);
    return ZU_Success;
  }
};

// Kept in order of creation (node, action, event) so that StopEngine can release them backwards,
// each user before what it refers to by ID.
std::vector<CZuIndexable*> g_kept;

// Runs before the posting threads of a run start, so the index is complete when they post. The
// chain is linked by ID: event 10 holds action 2, and action 2 targets node 1.
void StartEngine(const benchmark::State&) {
  if (!ZuBenchInitEngineIO()) abort();
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  ZU::SoundEngine::GetDefaultInitSettings(settings);
  ZU::SoundEngine::GetDefaultPlatformInitSettings(platform);
  // With no engine thread of its own, the queue is read by the RenderAudio calls of the posting
  // threads, which puts the playing half of the path inside the timed loop.
  settings.bUseLEngineThread = false;
  platform.threadLEngine.uSchedPolicy = 0;
  platform.threadLEngine.nPriority = 0;
  ZuTestJava::PassHostJavaVM(platform);
  if (ZU::SoundEngine::Init(&settings, &platform) != ZU_Success) abort();
  // Held to the end of the function, covering every change to the index.
  CZuFunctionCritical lock;
  CountingNode* pNode = CountingNode::Create(1);
  g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, pNode);
  CZuAction* pPlay = CZuAction::Create(ZuActionType_Play);
  pPlay->m_key = 2;
  pPlay->SetElementID(FenvoObjectIDext{1, false});
  g_pIndex->SetIDToPtr(CZuIndexable::Actions, pPlay);
  CZuEvent* pEvent = CZuEvent::Create();
  pEvent->m_key = kEvent;
  g_pIndex->SetIDToPtr(CZuIndexable::Events, pEvent);
  pEvent->Add(2);
  g_kept = {pNode, pPlay, pEvent};
}

void StopEngine(const benchmark::State&) {
  {
    // The inner scope drops the lock before Term is called; the objects must be released while the
    // engine that allocated them is still up.
    CZuFunctionCritical lock;
    for (auto it = g_kept.rbegin(); it != g_kept.rend(); ++it) (*it)->Release();
    g_kept.clear();
  }
  ZU::SoundEngine::Term();
  ZuBenchTermEngineIO();
}

void ZuPostEvent(benchmark::State& state) {
  ZU::MemoryMgr::InitForThread();
  // One game object per thread, 100 to 103 with four threads, so no two threads post on the same
  // one.
  const ZuGameObjectID obj = 100 + state.thread_index();
  ZU::SoundEngine::RegisterGameObj(obj);
  // Reads the queue once before timing, so that anything registration left in it is not charged to
  // the first batch.
  g_pAudioMgr->RenderAudio(true, true);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(ZU::SoundEngine::PostEvent(kEvent, obj));
    g_pAudioMgr->RenderAudio(true, true);
  }
  ZU::SoundEngine::UnregisterGameObj(obj);
  g_pAudioMgr->RenderAudio(true, true);
  state.SetItemsProcessed(state.iterations() * kBatch);
  ZU::MemoryMgr::TermForThread();
}

// ---- the reference: the same record through a locked vector, the event from a hash map

struct RefNode {
  // Virtual, so the reference also pays for an indirect call, and its counter is the same atomic
  // the engine's node uses.
  virtual ~RefNode() {}
  virtual int Play(unsigned in_playingID, unsigned long long in_obj) {
    g_plays.fetch_add(1, std::memory_order_relaxed);
    return (int)(in_playingID ^ (unsigned)in_obj);
  }
};
struct RefEvent {
  RefNode* pTarget;
};
struct RefRecord {
  unsigned long long gameObj;
  unsigned playingID;
  RefEvent* pEvent;
};

std::mutex g_refMutex;
std::vector<RefRecord> g_refQueue;
std::unordered_map<unsigned, RefEvent*> g_refEvents;
std::atomic<unsigned> g_refPlayingID{0};
RefNode g_refNode;
RefEvent g_refEvent{&g_refNode};

void RefSetup(const benchmark::State&) {
  g_refEvents.clear();
  // Sixty-four other events, 1000 to 1063, so the lookup of event 10 searches a populated map and
  // not one with a single entry.
  for (unsigned i = 0; i < 64; ++i) g_refEvents[1000 + i] = &g_refEvent;
  g_refEvents[kEvent] = &g_refEvent;
  g_refQueue.reserve(4096);
}

// The lookup, the ID and the push all happen under one lock. IDs are incremented before use, so
// the first is 1, and 0 is left to mean an unknown event.
unsigned RefPost(unsigned in_eventID, unsigned long long in_obj) {
  std::lock_guard<std::mutex> lock(g_refMutex);
  auto it = g_refEvents.find(in_eventID);
  if (it == g_refEvents.end()) return 0;
  const unsigned id = ++g_refPlayingID;
  g_refQueue.push_back(RefRecord{in_obj, id, it->second});
  return id;
}

void RefProcess() {
  std::vector<RefRecord> batch;
  {
    std::lock_guard<std::mutex> lock(g_refMutex);
    // Swapping keeps the lock short: posters wait for the exchange, not for the plays below. With
    // several threads a batch can hold other threads' records, or be empty if another thread has
    // just taken them.
    batch.swap(g_refQueue);
  }
  for (const RefRecord& r : batch) benchmark::DoNotOptimize(r.pEvent->pTarget->Play(r.playingID, r.gameObj));
}

void RefPostEvent(benchmark::State& state) {
  const unsigned long long obj = 100 + state.thread_index();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(RefPost(kEvent, obj));
    RefProcess();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- delayed actions: queued, then run tick by tick

ZuUInt32 g_seed = 12345;
ZuUInt32 NextDelay() {
  // The state carries on from one call to the next and is shared by both pending benchmarks. The
  // low bits of such a generator repeat quickly (the lowest merely alternates), so the delay is
  // drawn from the upper 16.
  g_seed = g_seed * 1664525u + 1013904223u;
  return 1 + (g_seed >> 16) % 64;  // 1 to 64 ticks
}

// The list needs only the memory manager, so the rest of the engine stays down for this pair.
void StartMemory(const benchmark::State&) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
}
void StopMemory(const benchmark::State&) { ZU::MemoryMgr::Term(); }

void ZuPendingTicks(benchmark::State& state) {
  const ZuUInt32 uCount = (ZuUInt32)state.range(0);
  CZuMultiKeyList<ZuUInt32, void*, ZuMemID_Object> list;
  list.Init();
  ZuUInt32 uTick = 0;
  long ran = 0;
  for (auto _ : state) {
    // Keys are absolute ticks, and uTick runs on across iterations: at tick 64 a delay of 3 gives
    // key 67. The item is a made-up non-null value that is passed along but never dereferenced.
    for (ZuUInt32 i = 0; i < uCount; ++i) list.Insert(uTick + NextDelay(), (void*)(ZuUIntPtr)(i + 1));
    while (!list.IsEmpty()) {
      ++uTick;
      // The test at the front suffices only because the list is kept sorted by key. Several items
      // can fall due on one tick, as they must with 1000 items over 64 ticks, hence a loop; the
      // delay limit empties the list within 64 ticks.
      while (list.First() && list.First()->key <= uTick) {
        benchmark::DoNotOptimize(list.First()->item);
        list.Erase(list.Begin());
        ++ran;
      }
    }
  }
  benchmark::DoNotOptimize(ran);
  list.Term();
  state.SetItemsProcessed(state.iterations() * uCount);
}

void RefPendingTicks(benchmark::State& state) {
  const ZuUInt32 uCount = (ZuUInt32)state.range(0);
  // A multimap, since many actions share a tick and a plain map would drop the duplicates.
  std::multimap<ZuUInt32, void*> list;
  ZuUInt32 uTick = 0;
  long ran = 0;
  for (auto _ : state) {
    for (ZuUInt32 i = 0; i < uCount; ++i) list.emplace(uTick + NextDelay(), (void*)(ZuUIntPtr)(i + 1));
    while (!list.empty()) {
      ++uTick;
      while (!list.empty() && list.begin()->first <= uTick) {
        benchmark::DoNotOptimize(list.begin()->second);
        list.erase(list.begin());
        ++ran;
      }
    }
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations() * uCount);
}

// UseRealTime bases the rate on wall time, which matters when four threads contend, and adds the
// real_time part to the name that main looks up.
BENCHMARK(ZuPostEvent)->Name("Zu/PostEvent")->Setup(StartEngine)->Teardown(StopEngine)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(RefPostEvent)->Name("Ref/PostEvent")->Setup(RefSetup)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(ZuPendingTicks)->Name("Zu/PendingTicks")->Setup(StartMemory)->Teardown(StopMemory)->Arg(32)->Arg(1000);
BENCHMARK(RefPendingTicks)->Name("Ref/PendingTicks")->Arg(32)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The budget is 2 us per event on one thread.
  const double kBufferNs = 1024.0 * 1e9 / 48000.0;
  // This must match the registered name with its suffixes exactly. When a filter leaves that
  // benchmark out, the summary line is skipped.
  auto it = reporter.Rates().find("Zu/PostEvent/real_time/threads:1");
  if (it != reporter.Rates().end() && it->second > 0) {
    // The rate is in events per second, so 2,000,000 would give 500 ns, about 2.3e-5 of the 21.33
    // ms buffer; the 2 us budget is about 9.4e-5 of it.
    const double ns = 1e9 / it->second;
    printf("\nper posted event on one thread: %.1f ns, %.2e of the 1024-frame buffer at 48 kHz (budget 2 us, %.2e)\n",
           ns, ns / kBufferNs, 2000.0 / kBufferNs);
  }
  benchmark::Shutdown();
  return 0;
}
