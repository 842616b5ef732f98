// Continuous playback on an engine without audio thread, against plain plays of the same children:
// - Switch500: a continuous switch container on one switch group has 500 items playing (one game
//   object, 500 playing IDs), each with the one child of its value's package. A change of the
//   object's value stops each item's child and starts the other package's child, and the stopped
//   voices end. The reference plays the other child 500 times and ends the 500 voices of the first.
// - Chain: a continuous sequence container whose items each end after one buffer: the ending voice
//   chooses the next item and starts it through its play-and-continue action. The reference plays
//   the same child and ends the voice, as the renderer benchmark does.
// Stopped voices are ended as the end-of-frame notification ends them; the lower engine's commands
// are dropped between batches, outside the timing.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSwitchCntr.h"
#include "bench/ZuBenchEngineStart.h"
#include "bench/ZuBenchRatio.h"

namespace {

constexpr ZuUInt32 kItems = 500;
constexpr ZuUInt32 kGroup = 40;
constexpr ZuUInt32 kValues[2] = {41, 42};
constexpr ZuUniqueID kSwitch = 300, kSeq = 301, kChildren[2] = {310, 311}, kBus = 320;
constexpr ZuGameObjectID kObject = 7;
// 512 frames at 48 kHz.
constexpr double kPeriodNs = 512.0 / 48000.0 * 1e9;

ZuReal32 AsFloat(ZuUInt32 in_u) {
  ZuReal32 f;
  memcpy(&f, &in_u, sizeof(f));
  return f;
}

void EndVoice(CZuPBI* in_p) {
  CZuURenderer::m_listCtxs.Remove(in_p);
  CZuLEngineCmds::DequeuePBI(in_p);
  in_p->Term(false);
  CZuPBI::Free(in_p);
}

// Stopped first, so that a continuous voice starts nothing more.
void EndAllVoices() {
  for (CZuPBI* p = CZuURenderer::m_listCtxs.First(); p; p = p->pNextItem) p->_Stop(ZuPBIStopMode_Normal, false);
  while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) EndVoice(p);
}

// The stopped voices end; the playing ones stay.
void EndStoppedVoices() {
  for (CZuPBI* p = CZuURenderer::m_listCtxs.First(); p;) {
    CZuPBI* pNext = p->pNextItem;
    if (p->m_bWasStopped) EndVoice(p);
    p = pNext;
  }
}

// Both containers, their two children under them and a bus, indexed; the object registered.
class Scene {
 public:
  Scene() {
    if (!ZuBenchStartEngine()) abort();
    CZuURenderer::SetMaxNumVoicesLimit(4 * kItems);
    if (ZU::SoundEngine::RegisterGameObj(kObject) != ZU_Success) abort();
    ZU::SoundEngine::RenderAudio(true);
    CZuFunctionCritical lock;
    m_pObj = g_pRegistryMgr->GetObj(kObject);
    if (!m_pObj) abort();
    m_pBus = CZuBus::Create(kBus);
    m_pBus->m_u16MaxNumInstance = 1000;
    m_pSwitch = CZuSwitchCntr::Create(kSwitch);
    m_pSeq = CZuRanSeqCntr::Create(ContainerMode_Sequence, kSeq);
    if (!m_pBus || !m_pSwitch || !m_pSeq) abort();
    m_pSwitch->m_pBusOutputNode = m_pBus;
    m_pSeq->m_pBusOutputNode = m_pBus;
    m_pSwitch->SetSwitchGroup(ZuGameSyncID{kGroup, ZuGameSyncType_Switch});
    m_pSwitch->SetContinuousValidation(true);
    for (int i = 0; i < 2; ++i) {
      m_pChildren[i] = CZuSound::Create(kChildren[i]);
      if (!m_pChildren[i] || g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, m_pChildren[i]) != ZU_Success) abort();
      if (!m_pSwitch->AddSwitch(kValues[i]) || m_pSwitch->AddNodeInSwitch(kValues[i], kChildren[i]) != ZU_Success)
        abort();
      if (m_pSwitch->SetOnSwitchMode(kChildren[i], ZuOnSwitchMode_Stop) != ZU_Success) abort();
      if (m_pSeq->AddPlaylistItem(kChildren[i], 50000) != ZU_Success) abort();
    }
    m_pSeq->Continuous(true);
    m_pSeq->Loop(true, true, 0, 0, 0);
    if (g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, m_pSwitch) != ZU_Success ||
        g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, m_pSeq) != ZU_Success)
      abort();
  }
  ~Scene() {
    {
      CZuFunctionCritical lock;
      EndAllVoices();
      m_pSwitch->CleanSwitchContPlayback();
      for (CZuSound* p : m_pChildren) {
        p->m_pParentNode = nullptr;
        p->Release();
      }
      m_pSwitch->m_pBusOutputNode = nullptr;
      m_pSeq->m_pBusOutputNode = nullptr;
      m_pSwitch->Release();
      m_pSeq->Release();
      m_pBus->Release();
    }
    CZuLEngineCmds::m_listCmd.RemoveAll();
    ZU::SoundEngine::RenderAudio(true);
  }
  // The children play under in_pParent.
  void Adopt(CZuParameterNodeBase* in_pParent) {
    for (CZuSound* p : m_pChildren) p->m_pParentNode = in_pParent;
  }
  void Params(ZuPBIParams& out_params, CZuParameterNodeBase* in_pInstigator, ZuPlayingID in_id) {
    out_params.pGameObj = m_pObj;
    out_params.pInstigator = in_pInstigator;
    out_params.userParams.Init(ZuCustomParamType{}, in_id);
  }
  // A plain play of the child, aborting on failure.
  void PlayChild(CZuSound* in_pChild, ZuPlayingID in_id) {
    ZuPBIParams params;
    Params(params, in_pChild, in_id);
    if (CZuURenderer::Play(in_pChild, &in_pChild->m_Source, params) != ZU_Success) abort();
  }
  void SetValue(ZuUInt32 in_i) {
    ZuRTPCKey key;
    key.pGameObj = m_pObj;
    if (g_pGameSyncMgr->SetGameSyncValue(ZuGameSyncID{kGroup, ZuGameSyncType_Switch}, key, AsFloat(kValues[in_i & 1]),
                                         nullptr, ZuValueMeaning_Independent, false) != ZU_Success)
      abort();
  }
  static ZuUInt32 Voices() { return CZuURenderer::m_listCtxs.Length(); }
  // Aborts unless every voice plays the child.
  static void CheckVoices(ZuUInt32 in_uCount, CZuSound* in_pChild) {
    if (Voices() != in_uCount) abort();
    for (CZuPBI* p = CZuURenderer::m_listCtxs.First(); p; p = p->pNextItem)
      if (p->GetSoundNode() != in_pChild) abort();
  }

  CZuRegisteredObj* m_pObj = nullptr;
  CZuBus* m_pBus = nullptr;
  CZuSwitchCntr* m_pSwitch = nullptr;
  CZuRanSeqCntr* m_pSeq = nullptr;
  CZuSound* m_pChildren[2] = {};
};

// Every in_uEvery iterations, outside the timing: the voices are checked (with in_pChild) and the
// lower engine's commands dropped.
void Checkpoint(benchmark::State& io_state, ZuUInt32 in_i, ZuUInt32 in_uEvery, ZuUInt32 in_uVoices,
                CZuSound* in_pChild) {
  if (in_i % in_uEvery != 0) return;
  io_state.PauseTiming();
  if (in_pChild) Scene::CheckVoices(in_uVoices, in_pChild);
  CZuLEngineCmds::m_listCmd.RemoveAll();
  io_state.ResumeTiming();
}

// Lower-engine commands are dropped every so many changes.
constexpr ZuUInt32 kDropEvery = 8;

void ZuSwitch500(benchmark::State& state) {
  Scene s;
  CZuFunctionCritical lock;
  s.Adopt(s.m_pSwitch);
  s.SetValue(0);
  for (ZuPlayingID id = 1; id <= kItems; ++id) {
    ZuPBIParams params;
    s.Params(params, s.m_pSwitch, id);
    if (s.m_pSwitch->Play(params) != ZU_Success) abort();
  }
  if (s.m_pSwitch->ContPlaybackCount() != kItems) abort();
  Scene::CheckVoices(kItems, s.m_pChildren[0]);
  ZuUInt32 i = 1;
  for (auto _ : state) {
    s.SetValue(i);
    EndStoppedVoices();
    ++i;
    Checkpoint(state, i, kDropEvery, kItems, s.m_pChildren[i & 1 ? 0 : 1]);
  }
  state.SetItemsProcessed(state.iterations());
}

void RefSwitch500(benchmark::State& state) {
  Scene s;
  CZuFunctionCritical lock;
  s.Adopt(s.m_pSwitch);
  for (ZuPlayingID id = 1; id <= kItems; ++id) s.PlayChild(s.m_pChildren[0], id);
  Scene::CheckVoices(kItems, s.m_pChildren[0]);
  ZuUInt32 i = 1;
  for (auto _ : state) {
    // The voices playing now end once the others started, as the switch's stopped ones do.
    CZuPBI* pOld = CZuURenderer::m_listCtxs.First();
    CZuSound* pChild = s.m_pChildren[i & 1];
    for (ZuPlayingID id = 1; id <= kItems; ++id) s.PlayChild(pChild, id);
    for (ZuUInt32 n = 0; n < kItems; ++n) {
      CZuPBI* pNext = pOld->pNextItem;
      EndVoice(pOld);
      pOld = pNext;
    }
    ++i;
    Checkpoint(state, i, kDropEvery, kItems, s.m_pChildren[i & 1 ? 0 : 1]);
  }
  state.SetItemsProcessed(state.iterations());
}

void ZuChain(benchmark::State& state) {
  Scene s;
  CZuFunctionCritical lock;
  s.Adopt(s.m_pSeq);
  ZuPBIParams params;
  s.Params(params, s.m_pSeq, 1);
  if (s.m_pSeq->Play(params) != ZU_Success) abort();
  Scene::CheckVoices(1, s.m_pChildren[0]);
  ZuUInt32 i = 0;
  for (auto _ : state) {
    // The voice's end starts the next item at once: the transition has no delay.
    EndVoice(CZuURenderer::m_listCtxs.First());
    ++i;
    Checkpoint(state, i, 1024, 1, s.m_pChildren[i & 1]);
  }
  state.SetItemsProcessed(state.iterations());
}

void RefChain(benchmark::State& state) {
  Scene s;
  CZuFunctionCritical lock;
  s.Adopt(s.m_pSeq);
  ZuUInt32 i = 0;
  for (auto _ : state) {
    s.PlayChild(s.m_pChildren[i & 1], 1);
    EndVoice(CZuURenderer::m_listCtxs.First());
    ++i;
    Checkpoint(state, i, 1024, 0, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ZuSwitch500)->Name("Zu/Switch500");
BENCHMARK(RefSwitch500)->Name("Ref/Switch500");
BENCHMARK(ZuChain)->Name("Zu/Chain");
BENCHMARK(RefChain)->Name("Ref/Chain");

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }
