// The owner of every playback instance: the list of voices, the nodes that receive global actions,
// the table of voice limiters and the queue through which the lower engine reports that a voice
// started or must be destroyed. All static; everything runs under the engine's global lock except
// EnqueueContextNotif, which voice-rendering jobs call.
#pragma once

#include <atomic>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuLimiter.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuRadiusList.h"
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
  typedef ZuListBare<CZuPBI, ZuListBareNextItem, ZuCountPolicyWithCount, ZuLastPolicyWithLast> ZuListCtxs;
  typedef ZuArray<CZuParameterNodeBase*, CZuParameterNodeBase*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuArrayNodes;
  static const ZuUInt32 kNumPooledNotifs = 64;

  // Preallocates the pooled notifications and the active-node slots, then initialises the lower
  // engine; ZU_InsufficientMemory or the lower engine's result.
  static ZURESULT Init();
  // Terminates the lower engine, delivers what it reported, then terminates and frees every voice
  // and the renderer's storage.
  static void Term();
  // Voices playing a bank being unloaded stop without fade; voices reading game media let go of it.
  static void StopAllUsingThisSlot(CZuUsageSlot* in_pSlot);
  static void StopAllUsingThisMedia(const void* in_pMedia);
  static void DropAllUsingThisMedia(const void* in_pMedia);
  // Once per frame at the end of rendering: compacts the active nodes.
  static void GarbageCollectActiveNodes();

  // Context notifications. Any thread that renders voices may enqueue; nothing is delivered before
  // PerformContextNotif. A destruction uses the voice's own record and is never lost; any other
  // notification takes a pooled item, else one from the memory manager, else it is dropped and
  // counted.
  static void EnqueueContextNotif(CZuPBI* in_pPBI, ZuCtxState in_eState, ZuCtxDestroyReason in_eReason,
                                  ZuReal32 in_fEstimatedLength);
  // Delivers the queued notifications in order; a destruction unlinks, terms and frees its voice.
  static void PerformContextNotif();
  // A voice being destroyed: what is still queued for it would reach freed memory, so it goes.
  static void ForgetContextNotifs(CZuPBI* io_pPBI);
  static ZuUInt32 NumDroppedContextNotifs();
  static ZuUInt32 NumPendingContextNotifs();
  // The queue alone (Init and Term call them): the pooled items, and every pending item released
  // undelivered.
  static ZURESULT InitContextNotifs();
  static void TermContextNotifs();

  // Voices: appended when they start; they leave through their destruction or Term.
  static void EnqueueContext(CZuPBI* in_pPBI);
  // Takes a voice out of m_listCtxs in constant time; one not in it is left alone.
  static void DequeueContext(CZuPBI* in_pPBI);
  static const ZuListCtxs& GetVoices() { return m_listCtxs; }
  // Every started voice, in start order.
  static ZuListCtxs m_listCtxs;
  // Terms a voice that left the list or never entered it (Term(false)) and frees it; the voice was
  // built with placement new in ZuMemID_Object memory.
  static void DestroyPBI(CZuPBI* in_pPBI);
  // The smallest distance from any of the positions to any known listener of the set, each listener
  // scaling its distances; 1.0e10 without a listener or a position. A pair whose difference is not
  // a number is skipped; one that overflows counts as far.
  static ZuReal32 GetMinDistance(const ZuChannelEmitter* in_pPositions, ZuUInt32 in_uNumPositions,
                                 const ZuListenerSet& in_listeners);
  // The largest attenuation distance among the voices of the game object; -1 when it is not
  // registered or has no voice.
  static ZuReal32 GetMaxRadius(ZuGameObjectID in_gameObjID);
  // One entry per game object with voices, replacing what the list held. ZU_InsufficientMemory when
  // the gathering or the list cannot grow (the list is then left empty, or untouched when the
  // gathering failed).
  static ZURESULT GetMaxRadius(ZU::SoundEngine::Query::ZuRadiusList& io_list);
  // The voices that are virtual now.
  static std::atomic<ZuUInt32> m_uNumVirtualizedSounds;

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
  // The sound's below-threshold behaviour with the one-shot choice made; false only for KillVoice.
  static bool GetVirtualBehaviorAction(CZuSoundBase* in_pSound, CZuPBIAware* in_pInstigator,
                                       ZuBelowThresholdBehavior& out_eBehavior);
  // The global limit for a new voice, io_eReason naming the global limit as the reason.
  static ZURESULT ValidateLimits(ZuReal32 in_fPriority, NotificationReason& io_eReason);
  // Counts a voice its caller created in its node and bus limits, then initialises it and its
  // parameters (from in_pInitial when pre-initialisation computed none). Whatever it returns, the
  // caller's clean-up passes "count incremented": a refused count leaves the voice marked as
  // already decremented.
  static ZURESULT IncrementPlayCountAndInit(CZuSoundBase* in_pSound, CZuRegisteredObj* in_pGameObj,
                                            ZuReal32 in_fPriority, ZURESULT in_eGlobalLimit,
                                            bool in_bAllowedToPlayIfUnderThreshold, NotificationReason& io_eReason,
                                            CZuPBI* in_pPBI, bool in_bAllowKick,
                                            ZuInitialSoundParams* in_pInitial = nullptr);
  // Clean-up after a failed start (see Play).
  static void ClearPBIAndDecrement(CZuSoundBase* in_pSound, CZuPBI*& io_pPBI, bool in_bPlayCountIncremented,
                                   CZuRegisteredObj* in_pGameObj);
  // The bus graph is being changed: limiter lists are not re-collected while it is set.
  static void SetBusInvalid(bool in_bInvalid) { m_bBusInvalid = in_bInvalid; }
  static bool IsBusInvalid() { return m_bBusInvalid; }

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
  // Marks a voice as forced to virtualise for limiting until the next ProcessLimiters, which walks
  // the voices to clear such marks only when one was set.
  static void MarkForcedToVirtualize(CZuPBI* io_pPBI);
  // The global maximum; ZU_InvalidParameter for 0.
  static ZURESULT SetMaxNumVoicesLimit(ZuUInt16 in_uMax);
  // Nodes that receive global actions and per-frame processing; a removed one leaves a hole until
  // the frame's garbage collection.
  static ZURESULT AddToActiveNodes(CZuParameterNodeBase* in_pNode);
  static void RemoveFromActiveNodes(CZuParameterNodeBase* in_pNode);
  static ZuUInt32 NumActiveNodes();
  static const ZuArrayNodes& GetActiveNodes() { return m_activeNodes; }
  // Frees the limiter table (engine termination).
  static void TermLimiters();

 private:
  static void TermActiveNodes();
  static ZURESULT InitActiveNodes();

  static bool m_bLimitersDirty;
  static bool m_bLimiterMarksSet;
  static bool m_bBusInvalid;
  static ZuArrayNodes m_activeNodes;
  static bool m_bActiveNodesRequiresGC;
};
