// Preparation, queries and pinning over the whole engine (no audio thread, no frame running):
// - Zu/PrepareEvent200 (wall time: the bank thread does the work): preparing (and unpreparing) an event whose target, an actor-mixer of a bank
//   whose structure is prepared, holds 200 sounds with loose media, against Ref/LoadSingleMedia200:
//   the same 200 media loaded one by one in the event's order (sound-ID order) with the bank
//   manager's LoadSingleMedia and released. The media files are laid out on a virtual disk in
//   file-ID order, which the sound order shuffles; the hook charges 20 us for every open that is not
//   of the file after the last one (a seek).
// - Zu/GetRTPCValue: Query::GetRTPCValue at game-object scope, against Ref/GetRTPCValue: the game-sync
//   manager's GetGameSyncValue for the same key under the global lock.
// - Zu/RegatherPinned100: a state change that makes a pinned set of an event with 100 streamed
//   sources (a state switch container of two 50-sound packages) gather and pin again, over a stream
//   manager that only answers; printed as its fraction of the 10.67 ms buffer period.
// On a loaded machine the pairs are compared best with repetitions in random order:
//   taskset -c N bench_preparation --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//   --benchmark_min_time=0.05
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuCachePinnedFileSet.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineQuery.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuBenchOfflineEngine.h"
#include "ZuBenchRatio.h"
#include "ZuTestBankWriter.h"
#include "ZuTestHircWriter.h"
#include "ZuTestJavaHost.h"
#include "ZuTestMediaWriter.h"
#include "ZuTestPosixFileHook.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

const ZuUInt32 kMasterBus = 600, kPcmCodec = 0x00010001;
const ZuBankID kTargetBank = 50, kPinBank = 60;
const ZuUInt32 kNumSounds = 200, kMixer = 9000, kPrepEvent = 9001, kPinEvent = 9002, kSwitch = 9100;
const ZuGameObjectID kObject = 5;
const ZuRtpcID kRtpc = 0x4242;

void Spin(long in_ns) {
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  do clock_gettime(CLOCK_MONOTONIC, &b);
  while ((b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec) < in_ns);
}

// Opens of media files by ID cost a seek unless they follow the last file opened.
class SeekingHook : public PosixFileHook {
 public:
  void BatchOpen(ZuUInt32 in_uNumFiles, ZuAsyncFileOpenData** in_ppItems) override {
    for (ZuUInt32 i = 0; i < in_uNumFiles; ++i) {
      const ZuFileID id = in_ppItems[i]->fileID;
      if (id != ZU_INVALID_FILE_ID && id != m_last + 1) Spin(20000);
      m_last = id;
    }
    PosixFileHook::BatchOpen(in_uNumFiles, in_ppItems);
  }
  ZuFileID m_last = 0;
};

// Answers every pinning call at once.
class AnsweringStreamMgr : public ZU::IZuStreamMgr {
 public:
  explicit AnsweringStreamMgr(ZU::IZuStreamMgr* in_pReal) : m_pReal(in_pReal) {}
  void Destroy() override {}
  ZU::IZuStreamMgrProfile* GetStreamMgrProfile() override { return nullptr; }
  ZURESULT CreateStd(const ZuFileOpenData& a, IZuStdStream*& b, bool c) override { return m_pReal->CreateStd(a, b, c); }
  ZURESULT CreateAuto(const ZuFileOpenData& a, const ZuAutoStmHeuristics& b, const ZuAutoStmBufSettings* c,
                      IZuAutoStream*& d, bool e, bool f) override {
    return m_pReal->CreateAuto(a, b, c, d, e, f);
  }
  ZURESULT CreateAuto(void* a, ZuUInt64 b, const ZuAutoStmHeuristics& c, IZuAutoStream*& d) override {
    return m_pReal->CreateAuto(a, b, c, d);
  }
  ZURESULT PinFileInCache(ZuFileID, ZuFileSystemFlags*, ZuPriority) override { return ZU_Success; }
  ZURESULT UnpinFileInCache(ZuFileID, ZuPriority) override { return ZU_Success; }
  ZURESULT UpdateCachingPriority(ZuFileID, ZuPriority, ZuPriority) override { return ZU_Success; }
  ZURESULT GetBufferStatusForPinnedFile(ZuFileID, ZuReal32& f, bool& b) override {
    f = 100;
    b = false;
    return ZU_Success;
  }
  ZURESULT RelocateMemoryStream(IZuAutoStream* a, ZuUInt8* b) override { return m_pReal->RelocateMemoryStream(a, b); }
  ZU::IZuStreamMgr* m_pReal;
};

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

HircItemSpec Sound(ZuUInt32 in_id, ZuUInt8 in_type, ZuUInt32 in_media, ZuUInt32 in_size, ZuUInt32 in_parent) {
  HircNodeBase node;
  node.parent = in_parent;
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, in_type, in_media, in_size, 0));
  WriteNodeBase(sound, node);
  return {ZuBank::HIRCType_Sound, in_id, sound.Bytes()};
}

HircItemSpec Play(ZuUInt32 in_id, ZuUInt32 in_target, ZuBankID in_bank) {
  HircAction a;
  a.id = in_id;
  a.type = ZuActionType_Play;
  a.target = in_target;
  a.params = PlayActionParams(in_bank);
  return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
}

struct World {
  std::string dir;
  SeekingHook hook;
  std::vector<ZuBankSourceData> eventOrder;  // the media as the event prepares them
  bool bUp = false;

  bool Make() {
    char templ[] = "/tmp/fenvo_bench_prepare_XXXXXX";
    if (!mkdtemp(templ)) return false;
    dir = std::string(templ) + "/";
    std::vector<ZuUInt8> pcm(4096, 0);
    const std::vector<ZuUInt8> file = Media::File({Media::FmtChunk(Media::Format::Pcm16(1, 48000)), Media::DataChunk(pcm)});
    // Sound 1000 + i plays file ID perm[i]: the event's order is not the files'.
    std::vector<ZuUInt32> perm(kNumSounds);
    for (ZuUInt32 i = 0; i < kNumSounds; ++i) perm[i] = 100000 + i;
    std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
    std::vector<HircItemSpec> target;
    std::vector<ZuUInt32> children;
    for (ZuUInt32 i = 0; i < kNumSounds; ++i) {
      if (!BankWriter::WriteMediaFile(dir, perm[i], file)) return false;
      target.push_back(Sound(1000 + i, ZuBank::SourceType_Data, perm[i], (ZuUInt32)file.size(), kMixer));
      children.push_back(1000 + i);
    }
    HircNodeBase mixer;
    mixer.overrideBus = kMasterBus;
    target.insert(target.begin(), {ZuBank::HIRCType_ActorMixer, kMixer, AfterID(WriteActorMixerBody(kMixer, mixer, children))});
    BankHeaderSpec h;
    h.uBankID = kTargetBank;
    BankWriter t;
    t.Header(h).Hierarchy(target);
    if (!BankWriter::WriteFile(dir + std::to_string(kTargetBank) + ".bnk", t.Bytes())) return false;

    // The pinned event: a state container on "Mode", A and B of 50 prefetched streamed sounds each.
    HircSwitchCntr cntr;
    cntr.id = kSwitch;
    cntr.node.overrideBus = kMasterBus;
    cntr.groupType = 1;
    cntr.group = SE::GetIDFromString("Mode");
    std::vector<HircItemSpec> pin;
    HircSwitchPackage a{SE::GetIDFromString("A"), {}}, b{SE::GetIDFromString("B"), {}};
    for (ZuUInt32 i = 0; i < 100; ++i) {
      pin.push_back(Sound(2000 + i, ZuBank::SourceType_PrefetchStreaming, 200000 + i, 1024, kSwitch));
      cntr.children.push_back(2000 + i);
      (i < 50 ? a : b).ids.push_back(2000 + i);
    }
    cntr.packages = {a, b};
    pin.push_back({ZuBank::HIRCType_SwitchCntr, cntr.id, AfterID(WriteSwitchCntrBody(cntr))});
    pin.push_back(Play(9501, kSwitch, kPinBank));
    pin.push_back({ZuBank::HIRCType_Event, kPinEvent, AfterID(WriteEventBody(kPinEvent, {9501}))});
    h.uBankID = kPinBank;
    BankWriter p;
    p.Header(h).Hierarchy(pin);
    if (!BankWriter::WriteFile(dir + std::to_string(kPinBank) + ".bnk", p.Bytes())) return false;

    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = 0xE611314A;
    h.uBankID = 1;
    BankWriter init;
    init.Header(h).Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                              Play(9500, kMixer, kTargetBank),
                              {ZuBank::HIRCType_Event, kPrepEvent, AfterID(WriteEventBody(kPrepEvent, {9500}))}});
    return BankWriter::WriteFile(dir + "Init.bnk", init.Bytes());
  }

  bool Start() {
    ZuChannelConfig output{};
    if (!ZuBenchOffline::StartEngine(hook, dir, output)) return false;
    bUp = true;
    ZuBankID id = 0;
    if (SE::LoadBank("Init.bnk", id) != ZU_Success || SE::LoadBank(kPinBank) != ZU_Success) return false;
    if (SE::PrepareBank(SE::Preparation_Load, kTargetBank, SE::ZuBankContent_StructureOnly) != ZU_Success) return false;
    if (SE::RegisterGameObj(kObject) != ZU_Success || SE::SetRTPCValue(kRtpc, 2.0f, kObject) != ZU_Success) return false;
    SE::RenderAudio(true);
    for (ZuUInt32 i = 0; i < kNumSounds; ++i) {
      CZuSound* s = static_cast<CZuSound*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, 1000 + i));
      if (!s) return false;
      ZuBankSourceData d;
      d.m_PluginID = s->m_Source.m_sSrcTypeInfo.dwID;
      d.m_MediaInfo = s->m_Source.m_sSrcTypeInfo.mediaInfo;
      eventOrder.push_back(d);
      s->Release();
    }
    CZuFunctionCritical lock;
    return g_pStateMgr->AddStateGroup(SE::GetIDFromString("Mode")) == ZU_Success;
  }

  void Stop() { ZuBenchOffline::Stop(hook, dir, bUp); }
};

World* g_pWorld = nullptr;

void SetItems(benchmark::State& state) { state.SetItemsProcessed((int64_t)state.iterations()); }

void ZuPrepare(benchmark::State& state) {
  const ZuUniqueID id = kPrepEvent;
  for (auto _ : state) {
    if (SE::PrepareEvent(SE::Preparation_Load, &id, 1) != ZU_Success ||
        SE::PrepareEvent(SE::Preparation_Unload, &id, 1) != ZU_Success) {
      state.SkipWithError("preparation failed");
      break;
    }
  }
  SetItems(state);
}

void RefLoadSingle(benchmark::State& state) {
  for (auto _ : state) {
    for (const ZuBankSourceData& d : g_pWorld->eventOrder)
      if (g_pBankManager->LoadSingleMedia(d) != ZU_Success) state.SkipWithError("load failed");
    for (const ZuBankSourceData& d : g_pWorld->eventOrder) g_pBankManager->UnprepareSingleMedia(d.m_MediaInfo.sourceID);
  }
  SetItems(state);
}

void ZuQuery(benchmark::State& state) {
  ZuReal32 f = 0;
  for (auto _ : state) {
    SE::Query::RTPCValue_type scope = SE::Query::RTPCValue_GameObject;
    SE::Query::GetRTPCValue(kRtpc, kObject, 0, f, scope);
    benchmark::DoNotOptimize(f);
  }
  SetItems(state);
}

void RefQuery(benchmark::State& state) {
  ZuRTPCKey key;
  key.pGameObj = g_pRegistryMgr->GetObj(kObject);
  ZuReal32 f = 0;
  for (auto _ : state) {
    CZuFunctionCritical lock;
    g_pGameSyncMgr->GetGameSyncValue({kRtpc, ZuGameSyncType_GameParameter}, key, f, &key);
    benchmark::DoNotOptimize(f);
  }
  SetItems(state);
}

void ZuRegather(benchmark::State& state) {
  AnsweringStreamMgr answering(ZU::IZuStreamMgr::m_pStreamMgr);
  ZU::IZuStreamMgr::m_pStreamMgr = &answering;
  CZuEvent* e = g_pIndex->GetPtrAndAddRef<CZuEvent>(kPinEvent);
  const ZuStateGroupID group = SE::GetIDFromString("Mode");
  const ZuStateID values[2] = {SE::GetIDFromString("A"), SE::GetIDFromString("B")};
  {
    CZuFunctionCritical lock;
    PinFilesInStreamCache(e, nullptr, 50, 40);
  }
  ZuUInt32 k = 0;
  for (auto _ : state) {
    CZuFunctionCritical lock;
    g_pStateMgr->SetStateInternal(group, values[++k & 1], false, false);
  }
  {
    CZuFunctionCritical lock;
    if (!FindCachePinnedFileSet(e, nullptr) || FindCachePinnedFileSet(e, nullptr)->m_ActiveFiles.Length() != 50)
      state.SkipWithError("the set did not follow the state");
    UnpinFilesInStreamCache(e, nullptr);
  }
  e->Release();
  ZU::IZuStreamMgr::m_pStreamMgr = answering.m_pReal;
  SetItems(state);
}

}  // namespace

BENCHMARK(ZuPrepare)->Name("Zu/PrepareEvent200")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RefLoadSingle)->Name("Ref/PrepareEvent200")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ZuQuery)->Name("Zu/GetRTPCValue");
BENCHMARK(RefQuery)->Name("Ref/GetRTPCValue");
BENCHMARK(ZuRegather)->Name("Zu/RegatherPinned100")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  World world;
  g_pWorld = &world;
  int r = 1;
  if (world.Make() && world.Start())
    r = ZuRunBenchmarksWithBufferFractions(argc, argv, 512.0 / 48000.0 * 1e9);
  else
    fprintf(stderr, "bench_preparation: could not set the engine up\n");
  world.Stop();
  return r;
}
