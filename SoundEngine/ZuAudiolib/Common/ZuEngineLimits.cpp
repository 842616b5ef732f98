/*
 * Holds the process-wide limits on volume and voice counts, together with the priority of the
 * command that last set each one. The setters share one pattern: Allows compares the caller's
 * priority with the stored one, and a call refused there changes nothing yet still returns
 * ZU_Success. ResetLimitPriorities forgets who set the limits but leaves their values. The filter
 * behaviour at the end has no priority; its public setter takes the global lock.
 */
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

ZuReal32 g_fVolumeThresholdDB = -96.3f;
ZuReal32 g_fVolumeThreshold = 0.0f;
ZuUInt16 g_uMaxNumVoicesLimit = 0xFFFF;
ZuUInt16 g_uMaxNumDangerousVirtVoices = 0xFFFF;

namespace ZU {
namespace SoundEngine {

ZuCommandPriority g_eVolumeThresholdPriority = ZuCommandPriority_None;
ZuCommandPriority g_eNumVoicesPriority = ZuCommandPriority_None;
ZuCommandPriority g_eNumDangerousVirtVoicesPriority = ZuCommandPriority_None;

namespace {
bool Allows(ZuCommandPriority& io_eStored, ZuCommandPriority in_ePriority) {
  // A numerically greater priority loses; an equal one passes, so the later of two equal commands
  // wins.
  if (in_ePriority > io_eStored) return false;
  io_eStored = in_ePriority;
  return true;
}
}  // namespace

ZURESULT SetVolumeThresholdInternal(ZuReal32 in_fVolumeThresholdDB, ZuCommandPriority in_ePriority) {
  // Negating the range test also refuses a NaN, which fails both comparisons.
  if (!(in_fVolumeThresholdDB >= -96.3f && in_fVolumeThresholdDB <= 0.0f)) return ZU_InvalidParameter;
  if (!Allows(g_eVolumeThresholdPriority, in_ePriority)) return ZU_Success;
  g_fVolumeThresholdDB = in_fVolumeThresholdDB;
  const ZuReal32 fExact = powf(10.0f, in_fVolumeThresholdDB / 20.0f);
  const ZuReal32 fFast = ZuMath::dBToLin(in_fVolumeThresholdDB);
  // Keeping the larger of the two conversions means a level exactly at the threshold is not above
  // it, whichever way it was converted.
  g_fVolumeThreshold = fExact > fFast ? fExact : fFast;
  return ZU_Success;
}

ZURESULT SetMaxNumVoicesLimitInternal(ZuUInt16 in_uMaxNumberVoices, ZuCommandPriority in_ePriority) {
  // A limit of 0 would leave no voice at all: the public form refuses it, and a bank's 0 leaves the
  // limit (and whose it is) as it was.
  if (in_uMaxNumberVoices == 0) return ZU_Success;
  if (Allows(g_eNumVoicesPriority, in_ePriority)) {
    g_uMaxNumVoicesLimit = in_uMaxNumberVoices;
    CZuURenderer::SetMaxNumVoicesLimit(in_uMaxNumberVoices);
  }
  return ZU_Success;
}

ZURESULT SetMaxNumDangerousVirtVoicesLimitInternal(ZuUInt16 in_uMaxNumberVoices, ZuCommandPriority in_ePriority) {
  if (Allows(g_eNumDangerousVirtVoicesPriority, in_ePriority)) g_uMaxNumDangerousVirtVoices = in_uMaxNumberVoices;
  return ZU_Success;
}

void ResetLimitPriorities() {
  g_eVolumeThresholdPriority = ZuCommandPriority_None;
  g_eNumVoicesPriority = ZuCommandPriority_None;
  g_eNumDangerousVirtVoicesPriority = ZuCommandPriority_None;
}

}  // namespace SoundEngine
}  // namespace ZU

namespace ZuFilterBehavior {

FilterBehavior g_behavior = Additive;

void SetInternal(FilterBehavior in_eBehavior) {
  // An unchanged behaviour need not dirty the contexts, so the old value is compared before it is
  // overwritten.
  if (in_eBehavior != g_behavior) CZuLEngine::SetAllCtxDirty();
  g_behavior = in_eBehavior;
}

void Set(FilterBehavior in_eBehavior) {
  CZuFunctionCritical lock;
  SetInternal(in_eBehavior);
}

FilterBehavior Get() { return g_behavior; }

}  // namespace ZuFilterBehavior
