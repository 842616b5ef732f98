// Seam: stands in for the renderer of playback instances until playback exists; its calls only
// record themselves, and its initialisation brings up the lower engine as the real one does.
#pragma once

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuLimiter.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuUsageSlot;
class CZuSoundBase;
class CZuSource;
class CZuRegisteredObj;
class CZuParameterNodeBase;

class CZuURenderer {
 public:
  // Initialises the lower engine; its result.
  static ZURESULT Init();
  // Terminates the lower engine.
  static void Term();
  // Voices playing a bank being unloaded stop without fade; voices reading game media let go of it.
  static void StopAllUsingThisSlot(CZuUsageSlot* in_pSlot);
  static void StopAllUsingThisMedia(const void* in_pMedia);
  static void DropAllUsingMedia(const void* in_pMedia);
  static void GarbageCollectActiveNodes();
  static void PerformContextNotif();
  // Applies a global stop, pause or resume to every active node and playing instance.
  static void ProcessCommandAnyNode(ActionParams& in_params);
  // The same for every node and instance that the request's exception list does not cover.
  static void ProcessCommandAnyNodeExcept(ActionParamsExcept& in_params);
  // A sound's play request: recorded as "CZuURenderer::Play" with the source; m_playResult.
  static ZURESULT Play(CZuSoundBase* in_pSound, CZuSource* in_pSource);
  static ZURESULT m_playResult;
  // The bus graph is being changed: limiter lists are not re-collected while it is set.
  static void SetBusInvalid(bool in_bInvalid);

  // Voice limits.
  typedef ZuArray<CZuLimiter*, CZuLimiter*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuSortedLimiters;
  // The decision at a new play when a node or bus limiter is full: ZU_Success (room made, or none
  // needed), ZU_MustBeVirtualized (start virtual), ZU_Fail (refused). out_pKickedNode gets the sound
  // of the voice that gives way.
  static ZURESULT Kick(CZuLimiter* in_pLimiter, ZuUInt16 in_uMaxInstances, ZuReal32 in_fPriority,
                       CZuRegisteredObj* in_pGameObj, bool in_bKillNewest, bool in_bUseVirtualBehavior,
                       CZuParameterNodeBase*& out_pKickedNode, KickFrom in_eReason);
  // The global voice limit at a new play: ZU_Success or ZU_MustBeVirtualized.
  static ZURESULT ValidateMaximumNumberVoiceLimit(ZuReal32 in_fPriority);
  // Table upkeep: a limiter enters with its first voice and leaves with its last.
  static void AddLimiter(CZuLimiter* in_pLimiter);
  static void RemoveLimiter(CZuLimiter* in_pLimiter);
  // Once per buffer, before voices render: last frame's marks go, then each limiter in table order.
  static void ProcessLimiters();
  static CZuLimiter& GetGlobalLimiter();
  static const ZuSortedLimiters& GetLimiters();
  static void SetLimitersDirty() { m_bLimitersDirty = true; }
  static bool LimitersDirty() { return m_bLimitersDirty; }
  // The global maximum; ZU_InvalidParameter for 0.
  static ZURESULT SetMaxNumVoicesLimit(ZuUInt16 in_uMax);
  // Nodes that receive global actions and per-frame processing; a removed one leaves a hole until
  // the frame's garbage collection.
  static ZURESULT AddToActiveNodes(CZuParameterNodeBase* in_pNode);
  static void RemoveFromActiveNodes(CZuParameterNodeBase* in_pNode);
  static ZuUInt32 NumActiveNodes();
  // Frees the limiter table (engine termination).
  static void TermLimiters();

 private:
  static bool m_bLimitersDirty;
};
