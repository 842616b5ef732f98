#include "SoundEngine/ZuAudiolib/Common/ZuBusSeams.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuAction.h"

namespace ZuBusSeams {

bool s_bRefuseEnqueue = false;

namespace {
struct Queued {
  CZuAction* pAction;
  ZuInt32 iDelay;
};
ZuArray<Queued, const Queued&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> s_queue;
}  // namespace

ZuDevice* GetPrimaryDevice() {
  ZuSeamCalls::Record("CZuOutputMgr::GetPrimaryDevice");
  return nullptr;
}

ZURESULT EnqueueOrExecuteAction(CZuAction* in_pAction, ZuInt32 in_iDelaySamples) {
  ZuSeamCalls::Record("CZuAudioMgr::EnqueueOrExecuteAction", (ZuUInt32)in_iDelaySamples);
  if (s_bRefuseEnqueue || !s_queue.AddLast(Queued{in_pAction, in_iDelaySamples})) return ZU_Fail;
  in_pAction->AddRef();
  return ZU_Success;
}

ZuUInt32 RunQueuedActions(ZuUInt32 in_uMax) {
  ZuUInt32 n = 0;
  // Actions run may queue more; those wait for the next call.
  const ZuUInt32 uCount = s_queue.Length() < in_uMax ? s_queue.Length() : in_uMax;
  for (; n < uCount; ++n) {
    CZuAction* p = s_queue[0].pAction;
    s_queue.Erase(0);
    p->Execute(nullptr);
    p->Release();
  }
  if (s_queue.IsEmpty()) s_queue.Term();
  return n;
}

void DropQueuedActions() {
  for (const Queued& q : s_queue) q.pAction->Release();
  s_queue.Term();
}

ZuUInt32 NumQueuedActions() { return s_queue.Length(); }
ZuInt32 QueuedDelay(ZuUInt32 in_uIndex) { return in_uIndex < s_queue.Length() ? s_queue[in_uIndex].iDelay : -1; }

void BackgroundMusicMuteNotification(CZuBus& in_bus, ZuReal32 in_fRatio) {
  ZuUInt32 bits;
  memcpy(&bits, &in_fRatio, 4);
  ZuSeamCalls::Record("CZuBus::MuteNotification", (ZuUInt64)bits << 32 | in_bus.ID());
}

}  // namespace ZuBusSeams
