// Engine-wide limits that the game and the Init bank both set: the volume threshold, the voice
// limits and how filter values combine. A value is applied only when its command priority is at
// least as strong (number lower or equal) as that of whoever set it last, so a game's value is not
// overridden by the Init bank's defaults.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace SoundEngine {

enum ZuCommandPriority {
  ZuCommandPriority_Game = 0,
  ZuCommandPriority_FenvoApp = 1,
  ZuCommandPriority_InitDefault = 2,
  ZuCommandPriority_None = 3,
};

extern ZuCommandPriority g_eVolumeThresholdPriority;
extern ZuCommandPriority g_eNumVoicesPriority;
extern ZuCommandPriority g_eNumDangerousVirtVoicesPriority;

// Outside [-96.3, 0] (NaN included) ZU_InvalidParameter.
ZURESULT SetVolumeThresholdInternal(ZuReal32 in_fVolumeThresholdDB, ZuCommandPriority in_ePriority);
// 0 changes nothing (ZU_Success).
ZURESULT SetMaxNumVoicesLimitInternal(ZuUInt16 in_uMaxNumberVoices, ZuCommandPriority in_ePriority);
ZURESULT SetMaxNumDangerousVirtVoicesLimitInternal(ZuUInt16 in_uMaxNumberVoices, ZuCommandPriority in_ePriority);
// Every stored priority back to None (engine initialisation).
void ResetLimitPriorities();

}  // namespace SoundEngine
}  // namespace ZU

extern ZuReal32 g_fVolumeThresholdDB;
extern ZuReal32 g_fVolumeThreshold;
// The renderer's global voice limit and its limit of dangerous virtual voices, held here until the
// renderer exists.
extern ZuUInt16 g_uMaxNumVoicesLimit;
extern ZuUInt16 g_uMaxNumDangerousVirtVoices;

namespace ZuFilterBehavior {
enum FilterBehavior : ZuUInt16 {
  Additive = 0,
  Maximum = 1,
};
extern FilterBehavior g_behavior;
// Under the engine's global lock; a change marks every voice context dirty.
void Set(FilterBehavior in_eBehavior);
// The same without the lock, for a caller that already holds it.
void SetInternal(FilterBehavior in_eBehavior);
FilterBehavior Get();
}  // namespace ZuFilterBehavior
