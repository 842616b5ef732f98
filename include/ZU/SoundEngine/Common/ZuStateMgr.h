// Seam: the state manager as far as the Init bank's global settings and the bank manager need it.
// It records its calls until state groups are built; a test can make a call refuse.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSeamRefusal.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class IZuGameSyncTarget;

class CZuStateMgr {
 public:
  struct Transition {
    ZuStateGroupID group;
    ZuStateID from;
    ZuStateID to;
    ZuTimeMs time;
  };
  static constexpr ZuUInt32 kMaxRecorded = 64;

  ZURESULT AddStateGroup(ZuStateGroupID in_groupID);
  ZURESULT SetdefaultTransitionTime(ZuStateGroupID in_groupID, ZuTimeMs in_transitionTime);
  ZURESULT AddStateTransition(ZuStateGroupID in_groupID, ZuStateID in_stateFrom, ZuStateID in_stateTo,
                              ZuTimeMs in_transitionTime, bool in_bIsShared = false);
  void RemoveAllStateGroups();

  // Targets told of a state group's changes: recorded (group as argument), refused through
  // m_refusal; the current state of a group is m_currentState when it is that group's, else 0.
  ZURESULT RegisterSwitch(IZuGameSyncTarget* in_pTarget, ZuStateGroupID in_groupID);
  ZURESULT UnregisterSwitch(IZuGameSyncTarget* in_pTarget);
  ZuStateID GetState(ZuStateGroupID in_groupID) const;
  ZuStateGroupID m_currentGroup = 0;
  ZuStateID m_currentState = 0;

  ZuSeamRefusal m_refusal;  // over every call but RemoveAllStateGroups
  ZuUInt32 m_uNumGroups = 0;
  ZuStateGroupID m_groups[kMaxRecorded] = {};
  ZuTimeMs m_defaultTimes[kMaxRecorded] = {};
  ZuUInt32 m_uNumTransitions = 0;
  Transition m_transitions[kMaxRecorded] = {};
  ZuUInt32 m_uNumRemoveAll = 0;
};

extern CZuStateMgr* g_pStateMgr;
