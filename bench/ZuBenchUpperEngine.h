// What the upper-engine benchmarks share:
// - Voices: 512 voices, each in one of 32 node limiters and in the global limiter, whose priorities
//   follow their distance through an attenuation curve, every voice moving every frame; RefVoices is
//   the plain form, a std::vector per limiter kept sorted, each change an erase and an insertion at
//   std::upper_bound.
// - Tree: a sound six deep under actor-mixers, node limits on every other level and a limited bus,
//   played through the renderer; EndVoice ends a voice as the end-of-frame notification does.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSound.h"

namespace ZuBenchUpperEngine {

constexpr ZuUInt32 kVoices = 512;
constexpr ZuUInt32 kNodeLimiters = 32;
// 1024 frames at 48 kHz.
constexpr double kBufferPeriodNs = 1024.0 / 48000.0 * 1e9;

inline void StartMemoryMgr() {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
}

// Distances of the voices in one frame; the next frame uses the other row.
inline float Distance(ZuUInt32 in_i, ZuUInt32 in_frame) { return (float)((in_i * 37 + in_frame * 11) % 120); }
inline float BasePriority(ZuUInt32 in_i) { return (float)(20 + (in_i * 13) % 60); }

// Ours; with in_bListed the voices are also in the renderer's voice list, as playing voices are.
// Lives between StartMemoryMgr and the memory manager's Term.
class Voices {
 public:
  explicit Voices(bool in_bListed) : m_bListed(in_bListed) {
    const ZuRTPCGraphPoint pts[2] = {{0.f, 0.f, 4}, {100.f, -96.f, 4}};
    if (m_att.m_curves[0].Set(pts, 2, ZuCurveScaling_None) != ZU_Success) abort();
    m_att.m_curveToUse[AttenuationCurveID_VolumeDry] = 0;
    m_uSavedMax = CZuURenderer::GetGlobalLimiter().GetMaxInstances();
    CZuURenderer::SetMaxNumVoicesLimit(kVoices);
    for (ZuUInt32 n = 0; n < kNodeLimiters; ++n) {
      m_nodes.emplace_back(new CZuLimiter(32, true, true));
      m_nodes.back()->m_limiterKey = ZuLimiterKey(100 + n, n % 6, ZuLimiterKey::LimiterType_Default);
    }
    for (ZuUInt32 i = 0; i < kVoices; ++i) {
      m_voices.emplace_back(new CZuPBI);
      CZuPBI& p = *m_voices.back();
      p.m_bIsExemptedFromLimiter = false;
      p.m_PriorityInfoCurrent.priorityInfo = PriorityInfo{BasePriority(i), -20.f};
      p.m_PriorityInfoCurrent.currentPriority.priority = p.m_PriorityInfoCurrent.priorityInfo.priority;
      p.m_PriorityInfoCurrent.currentPriority.seqID = i + 1;
      p.m_PipelineID = i + 1;
      p.m_LimiterArray.AddLast(m_nodes[i % kNodeLimiters].get());
      p.m_LimiterArray.AddLast(&CZuURenderer::GetGlobalLimiter());
      p.AddToLimiters();
      if (m_bListed) CZuURenderer::EnqueueContext(&p);
    }
  }
  ~Voices() {
    if (m_bListed)
      while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) CZuURenderer::m_listCtxs.Remove(p);
    m_voices.clear();
    m_nodes.clear();
    CZuURenderer::SetMaxNumVoicesLimit(m_uSavedMax);
  }
  void FollowDistance(ZuUInt32 in_frame) {
    for (ZuUInt32 i = 0; i < kVoices; ++i) m_voices[i]->UpdatePriorityWithDistance(&m_att, Distance(i, in_frame));
  }
  CZuPBI& At(ZuUInt32 in_i) { return *m_voices[in_i]; }

 private:
  bool m_bListed;
  ZuUInt16 m_uSavedMax = 0;
  CZuAttenuation m_att;
  std::vector<std::unique_ptr<CZuLimiter>> m_nodes;
  std::vector<std::unique_ptr<CZuPBI>> m_voices;
};

// ---- reference

struct RefVoice {
  float base = 0.f;
  float priority = 0.f;
  ZuUInt32 seq = 0;
  bool marked = false;
};
inline bool Before(const RefVoice* a, const RefVoice* b) {
  return a->priority != b->priority ? a->priority > b->priority : a->seq < b->seq;
}
struct RefLimiter {
  std::vector<RefVoice*> voices;
  ZuUInt32 max = 0;
  void Add(RefVoice* v) { voices.insert(std::upper_bound(voices.begin(), voices.end(), v, Before), v); }
  // The voice already holds its new priority: found by pointer.
  void Reinsert(RefVoice* v) {
    voices.erase(std::find(voices.begin(), voices.end(), v));
    Add(v);
  }
  // A clean pass finds nothing over the limit.
  void Check() const {
    if (max && voices.size() > max) abort();
  }
};

struct RefVoices {
  std::vector<RefVoice> v{kVoices};
  std::vector<RefLimiter> nodes{kNodeLimiters};
  RefLimiter global;
  RefVoices() {
    for (RefLimiter& n : nodes) n.max = 32;
    global.max = kVoices;
    for (ZuUInt32 i = 0; i < kVoices; ++i) {
      v[i].base = v[i].priority = BasePriority(i);
      v[i].seq = i + 1;
      nodes[i % kNodeLimiters].Add(&v[i]);
      global.Add(&v[i]);
    }
  }
  void FollowDistance(ZuUInt32 in_frame) {
    for (ZuUInt32 i = 0; i < kVoices; ++i) {
      const float d = Distance(i, in_frame);
      float p = v[i].base + (d < 100.f ? -20.f * d / 100.f : -20.f);
      p = std::min(100.f, std::max(0.f, p));
      if (p == v[i].priority) continue;
      v[i].priority = p;
      nodes[i % kNodeLimiters].Reinsert(&v[i]);
      global.Reinsert(&v[i]);
    }
  }
};

// ---- a played tree

constexpr ZuUInt32 kDepth = 6;

struct Tree {
  CZuAudioLibIndex index;
  std::vector<CZuParameterNodeBase*> nodes;  // top first; the sound last
  CZuBus* pBus = nullptr;
  CZuSound* pSound = nullptr;
  CZuRegisteredObj* pObj = nullptr;

  Tree() {
    if (!index.Init()) abort();
    g_pIndex = &index;
    pBus = CZuBus::Create(900);
    pBus->m_u16MaxNumInstance = 1000;
    CZuParameterNodeBase* pParent = nullptr;
    for (ZuUInt32 d = 0; d + 1 < kDepth; ++d) {
      CZuActorMixer* p = CZuActorMixer::Create(100 + d);
      p->m_pParentNode = pParent;
      if (d % 2 == 0) p->m_u16MaxNumInstance = 1000;
      nodes.push_back(p);
      pParent = p;
    }
    nodes.front()->m_pBusOutputNode = pBus;
    pSound = CZuSound::Create(200);
    pSound->m_pParentNode = pParent;
    nodes.push_back(pSound);
    pObj = CZuRegisteredObj::Create(5);
  }
  ~Tree() {
    nodes.front()->m_pBusOutputNode = nullptr;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      (*it)->m_pParentNode = nullptr;
      (*it)->Release();
    }
    pBus->Release();
    pObj->Release();
    index.Term();
    g_pIndex = nullptr;
  }
  // An additive volume curve of the game parameter on the sound, of three points; aborts on failure.
  void AddVolumeCurve(ZuUInt32 in_gameParamID, const ZuRTPCGraphPoint (&in_points)[3]) {
    ZuRtpcCurveParams cp{};
    cp.rtpcType = ZuGameSyncType_GameParameter;
    cp.rtpcAccum = ZuRtpcAccum_Additive;
    cp.scaling = ZuCurveScaling_None;
    cp.rtpcID = in_gameParamID;
    cp.paramID = ZuPropID_Volume;
    cp.curveID = 70;
    cp.numPoints = 3;
    if (pSound->AddRtpcCurve(cp, in_points) != ZU_Success) abort();
  }
  // Every voice playing the sound, each its own playing ID; aborts on failure.
  void PlayVoices() {
    for (ZuUInt32 i = 0; i < kVoices; ++i)
      if (Play(1 + i) != ZU_Success) abort();
    CZuLEngineCmds::m_listCmd.RemoveAll();  // the lower engine has taken the plays
  }
  ZURESULT Play(ZuPlayingID in_id) {
    ZuPBIParams params;
    params.pGameObj = pObj;
    params.pInstigator = pSound;
    ZuCustomParamType custom = {};
    params.userParams.Init(custom, in_id);
    return CZuURenderer::Play(pSound, &pSound->m_Source, params);
  }
};

inline void EndVoice(CZuPBI* in_p) {
  CZuURenderer::m_listCtxs.Remove(in_p);
  CZuLEngineCmds::DequeuePBI(in_p);
  in_p->Term(false);
  CZuPBI::Free(in_p);
}

}  // namespace ZuBenchUpperEngine
