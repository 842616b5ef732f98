// Seam: stands in for the renderer of playback instances until playback exists; its calls only
// record themselves, and its initialisation brings up the lower engine as the real one does.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuCtxState.h"
#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuLimiter.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuUsageSlot;
class CZuSoundBase;
class CZuSource;
class CZuRegisteredObj;
class CZuParameterNodeBase;
class CZuPBI;
class CZuPBIAware;
struct ZuPBIParams;
struct PriorityInfoCurrent;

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
  // A sound's play request becomes a voice under the voice limits, queued to the lower engine.
  // ZU_Success, ZU_Fail (external source unmatched, no voice), ZU_InsufficientMemory, ZU_PartialSuccess
  // (refused by the limits or the volume threshold) or the failure of a step; a voice that did not
  // start is cleaned up.
  static ZURESULT Play(CZuSoundBase* in_pSound, CZuSource* in_pSource, ZuPBIParams& io_params);
  // The priority of a new voice: the node's, clamped, plus its distance offset; out_fMaxRadius the
  // scaled attenuation radius or 0.
  static PriorityInfoCurrent _CalcInitialPriority(CZuSoundBase* in_pSound, CZuRegisteredObj* in_pGameObj,
                                                  ZuReal32& out_fMaxRadius);
  // The smallest distance between a position and a listener of the set; 1.0e10 without either.
  static ZuReal32 GetMinDistance(const ZuChannelEmitter* in_pPositions, ZuUInt32 in_uNumPositions,
                                 const ZuListenerSet& in_listeners);
  // Clean-up after a failed start (see Play).
  static void ClearPBIAndDecrement(CZuSoundBase* in_pSound, CZuPBI*& io_pPBI, bool in_bPlayCountIncremented,
                                   CZuRegisteredObj* in_pGameObj);
  // Appends a voice to the voice list.
  static void EnqueueContext(CZuPBI* in_pPBI);
  // Any thread that renders voices: a voice started (with its estimated duration) or is to be
  // destroyed; delivered at the end of the frame.
  static void EnqueueContextNotif(CZuPBI* in_pPBI, ZuCtxState in_eState, ZuCtxDestroyReason in_eReason,
                                  ZuReal32 in_fEstimatedTime);

  typedef ZuListBare<CZuPBI, ZuListBareNextItem, ZuCountPolicyWithCount, ZuLastPolicyWithLast> ZuListCtxs;
  // Every started voice, in start order.
  static ZuListCtxs m_listCtxs;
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
