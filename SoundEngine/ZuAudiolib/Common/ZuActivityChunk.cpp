/*
 * Keeps the voices of an activity chunk in two places: one full list, and buckets picked by the
 * low bits of the playing ID, so that finding the voices of one ID walks a single bucket. AddVoice
 * and RemoveVoice hold both and the voice count in step, and adding may enlarge the bucket table.
 * Chunks come from a shared pool through Create and go back to it through Destroy. The limiter
 * holds a maximum given at Init, which the parameter node it registers with can change later.
 */
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

namespace {
ZuDynaBlkPool<ZuActivityChunk, 128, ZuArrayAllocatorNoAlign<ZuMemID_Object>> g_ActivityChunkPool;
}  // namespace

ZuActivityChunk* ZuActivityChunk::Create(bool in_bIsGlobalLimit) { return g_ActivityChunkPool.New(in_bIsGlobalLimit); }

void ZuActivityChunk::Destroy() { g_ActivityChunkPool.Delete(this); }

ZuUInt32 ZuActivityChunk::PoolBlockCount() { return g_ActivityChunkPool.ChunkCount(); }

void ZuActivityChunk::AddVoice(CZuPBI* in_pPBI, ZuPlayingID in_id) {
  m_listPBI.AddFirst(in_pPBI);
  VoicesOfID(in_id).AddFirst(in_pPBI);
  ++m_uNumVoices;
  // Four buckets' worth of voices: four times the buckets, so growing stays rare.
  const ZuUInt32 uBuckets = IDBucketCount();
  // With 16 buckets the 65th voice asks for 64, which brings the average back to about one voice
  // per bucket.
  if (m_uNumVoices > 4 * uBuckets && uBuckets < kMaxIDBuckets) GrowIDBuckets(uBuckets * 4);
}

// The ID must be the one given to AddVoice, or the voice stays in its bucket. A voice missing from
// the full list ends the call early, so a repeated removal cannot wrap the unsigned count.
void ZuActivityChunk::RemoveVoice(CZuPBI* in_pPBI, ZuPlayingID in_id) {
  if (m_listPBI.Remove(in_pPBI) != ZU_Success) return;
  VoicesOfID(in_id).Remove(in_pPBI);
  --m_uNumVoices;
}

void ZuActivityChunk::GrowIDBuckets(ZuUInt32 in_uBuckets) {
  IDBucket* pNew = (IDBucket*)ZU::MemoryMgr::Malloc(ZuMemID_Object, in_uBuckets * sizeof(IDBucket));
  // The old table stays in use: its chains are longer but still complete.
  if (!pNew) return;
  for (ZuUInt32 i = 0; i < in_uBuckets; ++i) new (&pNew[i]) IDBucket();
  // From the last voice back, each added first: every bucket keeps the full list's order.
  CZuPBI* pLast = m_listPBI.First();
  while (pLast && pLast->pNextLightItem) pLast = pLast->pNextLightItem;
  // The mask works because the bucket count is a power of two, which growing by four preserves. ID
  // 21 sits in bucket 5 of 16 and moves to bucket 21 of 64.
  for (CZuPBI* p = pLast; p; p = p->pPrevLightItem) pNew[p->GetPlayingID() & (in_uBuckets - 1)].AddFirst(p);
  if (m_pVoicesByID != m_aVoicesByID) ZU::MemoryMgr::Free(ZuMemID_Object, m_pVoicesByID);
  for (IDBucket& b : m_aVoicesByID) b.RemoveAll();
  m_pVoicesByID = pNew;
  m_uIDMask = in_uBuckets - 1;
}

ZuActivityChunk::~ZuActivityChunk() {
  for (PerObj& e : m_ListPlayCountPerObj) {
    if (!e.item.m_pLimiter) continue;
    // The limiter's destructor is called by hand because its memory is released separately, and
    // before Term, which drops the list holding the pointers.
    e.item.m_pLimiter->~CZuParamTargetLimiter();
    ZU::MemoryMgr::Free(ZuMemID_Object, e.item.m_pLimiter);
  }
  m_ListPlayCountPerObj.Term();
  m_Playing.Term();
  if (m_pVoicesByID != m_aVoicesByID) ZU::MemoryMgr::Free(ZuMemID_Object, m_pVoicesByID);
}

CZuParamTargetLimiter::~CZuParamTargetLimiter() {
  // The voices let go of it first, then it leaves the node it follows.
  ClearVoices();
  UnregisterParamTarget(GetTargetedParamsSet(), false);
}

void CZuParamTargetLimiter::Init(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj, ZuUInt16 in_u16Max,
                                 bool in_bKillNewest, bool in_bAllowVirtual) {
  m_bDoesKillNewest = in_bKillNewest;
  m_bAllowUseVirtualBehavior = in_bAllowVirtual;
  m_u16LimiterMax = in_u16Max;
  // The key is set only while nothing is registered, so a repeated Init keeps the game object that
  // existing registrations were made with.
  if (NumRegistrations() == 0) {
    m_rtpcKey = ZuRTPCKey();
    m_rtpcKey.pGameObj = in_pGameObj;
    m_rtpcKey.midiTargetID = 0;
  }
  if (!in_pNode) return;
  m_limiterKey = ZuLimiterKey(in_pNode->ID(), in_pNode->GetDepth(),
                              in_pNode->m_bIsBusCategory ? ZuLimiterKey::LimiterType_Bus : ZuLimiterKey::LimiterType_Default);
  // Without room in the list of targets the maximum simply stays as given.
  if (in_u16Max != 0) RegisterParamTarget(in_pNode, GetTargetedParamsSet(), RegisterToBusHierarchy());
}

void CZuParamTargetLimiter::UpdateTargetParam(const ZuParamSourceInfo&, ZuUInt32 in_delivered, ZuUInt32, ZuReal32 in_fValue,
                                              ZuReal32) {
  if (in_delivered == kMaxNumInstances) m_u16LimiterMax = ZuMaxInstancesFromFloat(in_fValue);
}
