/*
 * Holds context notifications in a fixed array under one lock and replays them in arrival order on
 * request. Enqueuing only stores a copy; voices hear of it in DeliverAll, which also unlists and
 * frees those reported as to be destroyed. The array keeps bare voice pointers, so a voice has to
 * outlive its entries or Reset has to discard them first.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuURendererCtxNotifSeam.h"

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuLock.h"

namespace {

struct Notif {
  CZuPBI* pPBI;
  ZuCtxState eState;
  ZuCtxDestroyReason eReason;
  ZuReal32 fLength;
};

const ZuUInt32 kCapacity = 1024;  // more in one frame are dropped
Notif s_queue[kCapacity];
ZuUInt32 s_uCount = 0;
CZuLock s_lock;

}  // namespace

void CZuURenderer::EnqueueContextNotif(CZuPBI* in_pPBI, ZuCtxState in_eState, ZuCtxDestroyReason in_eReason,
                                       ZuReal32 in_fEstimatedTime) {
  ZuAutoLock<CZuLock> lock(s_lock);
  // Recorded before the capacity check, so a dropped notification still shows up in the record.
  ZuSeamCalls::Record("CZuURenderer::EnqueueContextNotif", (ZuUInt64)in_eState | ((ZuUInt64)in_eReason << 8));
  if (s_uCount < kCapacity) s_queue[s_uCount++] = Notif{in_pPBI, in_eState, in_eReason, in_fEstimatedTime};
}

namespace ZuCtxNotifSeam {

namespace {
void DestroyVoice(CZuPBI* in_pPBI) {
  // The lower engine's queue lets go of the voice first, since the last step frees it.
  CZuLEngineCmds::DequeuePBI(in_pPBI);
  in_pPBI->Term(false);
  CZuPBI::Free(in_pPBI);
}
}  // namespace

ZuUInt32 Pending() {
  ZuAutoLock<CZuLock> lock(s_lock);
  return s_uCount;
}

void Reset() {
  ZuAutoLock<CZuLock> lock(s_lock);
  s_uCount = 0;
}

void DeliverAll() {
  ZuAutoLock<CZuLock> lock(s_lock);
  for (ZuUInt32 i = 0; i < s_uCount; ++i) {
    const Notif n = s_queue[i];
    n.pPBI->ProcessContextNotif(n.eState, n.eReason, n.fLength);
    if (n.eState != CtxStateToDestroy) continue;
    CZuURenderer::m_listCtxs.Remove(n.pPBI);
    DestroyVoice(n.pPBI);
  }
  s_uCount = 0;
}

void TerminateListed() {
  // The head is read afresh each time because the previous one has been freed.
  while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) {
    CZuURenderer::m_listCtxs.RemoveFirst();
    DestroyVoice(p);
  }
}

}  // namespace ZuCtxNotifSeam
