// The engine's state manager: every state group with its current state and transition times, the
// members told of its changes, the game-sync targets and trigger listeners that follow groups, and
// the values the game prepared per switch or state group with the containers that subscribed.
// Audio thread under the global lock, but for preparation, which runs on the bank thread.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class IZuGameSyncTarget;
class CZuRegisteredObj;

typedef ZuUInt32 ZuTriggerID;

// The ID of the state named "none": where every new group starts.
constexpr ZuStateID kZuStateNone = 0x2CA33BDB;

// A member of a state group, told of each change of its state.
class IZuStateMgrAware : public ITransitionable {
 public:
  virtual void StateChanged(ZuStateGroupID in_group, ZuStateID in_state, ZuTimeMs in_time) = 0;

  IZuStateMgrAware* m_pNextMgrAware = nullptr;
  // Set by the state chunk (a final class) alone: the change then reaches it with no virtual call.
  const bool m_bIsGroupChunk;

 protected:
  explicit IZuStateMgrAware(bool in_bIsGroupChunk = false) : m_bIsGroupChunk(in_bIsGroupChunk) {}
  ~IZuStateMgrAware() {}
};

class IZuTriggerAware {
 public:
  virtual void Trigger(ZuTriggerID in_triggerID) = 0;

 protected:
  ~IZuTriggerAware() {}
};

namespace ZU {
namespace SoundEngine {
// Asked before a state change; true keeps the group where it is.
typedef bool (*ZuExternalStateHandlerCallback)(ZuStateGroupID in_group, ZuStateID in_state);
// Replaces the handler (null removes it).
void AddExternalStateHandler(ZuExternalStateHandlerCallback in_pfnHandler);
}  // namespace SoundEngine
}  // namespace ZU
extern ZU::SoundEngine::ZuExternalStateHandlerCallback g_pExternalStateHandler;

struct ZuStateTransition {
  ZuStateID StateFrom;
  ZuStateID StateTo;
};

struct ZuStateGroupInfo {
  struct PairTime {
    ZuStateTransition pair;
    ZuInt32 time;
  };
  ZuTimeMs lDefaultTransitionTime = 0;
  ZuStateID ActualState = kZuStateNone;
  IZuStateMgrAware* members = nullptr;  // newest first
  ZuArray<PairTime, const PairTime&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> mapTransitions;
};

// The values of one group that the game prepared, each once, in no order.
class CZuPreparedContent {
 public:
  typedef ZuArray<ZuUInt32, ZuUInt32, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ContentList;
  bool IsIncluded(ZuUInt32 in_value) const { return m_PreparableContentList.Exists(in_value) != nullptr; }
  ContentList m_PreparableContentList;
};

// A container that loads the media of the children matching the prepared values of a group.
class CZuPreparationAware {
 public:
  virtual ~CZuPreparationAware() {}
  // A value of the subscribed group was prepared (true) or unprepared (false).
  virtual ZURESULT ModifyActiveState(ZuUInt32 in_value, bool in_bSupported) = 0;

  // The group's content, its item made when absent; null when it cannot be.
  CZuPreparedContent* GetPreparedContent(ZuUInt32 in_group, ZuGroupType in_eType);
  // ZU_Fail when the group's item cannot be made.
  ZURESULT SubscribePrepare(ZuUInt32 in_group, ZuGroupType in_eType);
  void UnsubscribePrepare(ZuUInt32 in_group, ZuGroupType in_eType);

  CZuPreparationAware* pNextItemPrepare = nullptr;
  ZuUInt32 m_uPreparationCount = 0;
};

struct PreparationStateItem {
  // Tells every subscriber; a subscriber failing to activate rolls back the ones before it.
  ZURESULT Notify(ZuUInt32 in_value, bool in_bActive);

  PreparationStateItem* pNextItem = nullptr;
  CZuPreparedContent m_PreparedContent;
  ZuUInt32 m_GroupID = 0;
  CZuPreparationAware* m_pFirstSubscriber = nullptr;  // newest first
};

class CZuStateMgr {
 public:
  CZuStateMgr() = default;
  ~CZuStateMgr() { Term(); }

  // Room for the first registrations of both lists.
  ZURESULT Init();
  // Frees groups, registrations and preparation items; nobody is told.
  void Term();

  // ZU_Fail when out of memory; an existing group is left as it is.
  ZURESULT AddStateGroup(ZuStateGroupID in_group);
  ZURESULT AddStateGroupMember(ZuStateGroupID in_group, IZuStateMgrAware* in_pMember);
  ZURESULT RemoveStateGroupMember(ZuStateGroupID in_group, IZuStateMgrAware* in_pMember);
  ZURESULT SetdefaultTransitionTime(ZuStateGroupID in_group, ZuTimeMs in_time);
  ZURESULT AddStateTransition(ZuStateGroupID in_group, ZuStateID in_from, ZuStateID in_to, ZuTimeMs in_time,
                              bool in_bIsShared = false);
  ZURESULT RemoveStateTransition(ZuStateGroupID in_group, ZuStateID in_from, ZuStateID in_to, bool in_bIsShared);
  ZURESULT ClearStateTransition(ZuStateGroupID in_group);
  // With in_bFromClearBanks only the groups that no object uses go.
  ZURESULT RemoveAllStateGroups(bool in_bFromClearBanks);

  void SetStateInternal(ZuStateGroupID in_group, ZuStateID in_state, bool in_bSkipTransition, bool in_bSkipExtension);
  ZURESULT UpdateSwitches(ZuStateGroupID in_group, ZuStateID in_from, ZuStateID in_to);
  // False and "none" for an unknown group.
  bool GetState(ZuStateGroupID in_group, ZuStateID& out_state) const;
  // 0 for an unknown group.
  ZuStateID GetState(ZuStateGroupID in_group) const;
  const ZuStateGroupInfo* GetGroup(ZuStateGroupID in_group) const;

  ZURESULT RegisterSwitch(IZuGameSyncTarget* in_pTarget, ZuStateGroupID in_group);
  // Every registration of the target; during UpdateSwitches they are swept after the walk.
  ZURESULT UnregisterSwitch(IZuGameSyncTarget* in_pTarget);

  ZURESULT RegisterTrigger(IZuTriggerAware* in_pAware, ZuTriggerID in_triggerID, CZuRegisteredObj* in_pGameObj);
  ZURESULT RegisterTrigger(IZuTriggerAware* in_pAware, CZuRegisteredObj* in_pGameObj) {
    return RegisterTrigger(in_pAware, 0, in_pGameObj);
  }
  ZURESULT UnregisterTrigger(IZuTriggerAware* in_pAware, ZuTriggerID in_triggerID);
  ZURESULT UnregisterTrigger(IZuTriggerAware* in_pAware);
  // Listeners may unregister (themselves or others) from inside; ones added meanwhile wait.
  void Trigger(ZuTriggerID in_triggerID, CZuRegisteredObj* in_pGameObj);

  PreparationStateItem* GetPreparationItem(ZuUInt32 in_group, ZuGroupType in_eType);
  // out_pbNewlyActivated (optional): whether this call added the value to the prepared content, so
  // that the rollback of a failed request undoes only what it did.
  ZURESULT PrepareGameSync(ZuGroupType in_eType, ZuUInt32 in_group, ZuUInt32 in_value, bool in_bActive,
                           bool* out_pbNewlyActivated = nullptr);

  ZuUInt32 NumGroups() const { return m_StateGroups.Length(); }

 private:
  struct GroupEntry {
    ZuStateGroupID id;
    ZuStateGroupInfo* pInfo;
  };
  struct RegisteredSwitch {
    IZuGameSyncTarget* pTarget;
    ZuStateGroupID ulStateGroup;
  };
  struct RegisteredTrigger {
    IZuTriggerAware* pTriggerAware;
    ZuTriggerID triggerID;
    CZuRegisteredObj* gameObj;
  };

  ZuStateGroupInfo* Find(ZuStateGroupID in_group) const;
  static void FreeGroup(ZuStateGroupInfo* in_pInfo);
  static ZuStateGroupInfo::PairTime* FindPair(ZuStateGroupInfo& in_info, ZuStateID in_from, ZuStateID in_to);
  static ZURESULT SetPair(ZuStateGroupInfo& in_info, ZuStateID in_from, ZuStateID in_to, ZuTimeMs in_time);
  static void RemovePair(ZuStateGroupInfo& in_info, ZuStateID in_from, ZuStateID in_to);
  static void FreeItems(PreparationStateItem*& io_pFirst);

  ZuArray<GroupEntry, const GroupEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> m_StateGroups;
  ZuArray<RegisteredSwitch, const RegisteredSwitch&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_listRegisteredSwitch;
  bool m_bNotifyingSwitches = false;
  bool m_bUnregisteredSwitches = false;
  ZuArray<RegisteredTrigger, const RegisteredTrigger&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_listRegisteredTrigger;
  bool m_bNotifyingTriggers = false;
  bool m_bUnregisteredTriggers = false;
  CZuLock m_PrepareGameSyncLock;
  PreparationStateItem* m_PreparationGroupsStates = nullptr;
  PreparationStateItem* m_PreparationGroupsSwitches = nullptr;
};

extern CZuStateMgr* g_pStateMgr;
