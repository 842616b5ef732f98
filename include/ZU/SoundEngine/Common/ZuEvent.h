// An event: what the game posts, an ordered list of actions linked through the actions themselves.
// The list holds one reference on each action; an action is in one event's list at a time.
#pragma once

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuGatherSoundsParams.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"

class CZuEvent : public CZuIndexableObj<CZuIndexable::Events> {
 public:
  // Reference count 1, ID 0, no actions; null when out of memory.
  static CZuEvent* Create() { return ZuNewIndexable<CZuEvent>(); }

  // ID, var-int action count, count u32 action IDs linked in order. The first failure is returned;
  // actions linked so far stay in the list.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pBody, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pBody, in_uSize));
  }

  // Links the action after io_pPrevious (at the head when null) and makes it the new previous.
  // ZU_InvalidID for ID 0, ZU_IDNotFound, ZU_ElementAlreadyInList when the action is in a list.
  ZURESULT AddAfter(ZuUniqueID in_actionID, CZuAction*& io_pPrevious);
  ZURESULT Add(ZuUniqueID in_actionID);
  void Remove(ZuUniqueID in_actionID);
  void Clear();
  void SetPlayDirectly(bool in_bPlayDirectly);

  // The play actions' targets and their descendants. With io_uCount 0 only counts
  // (ZU_PartialSuccess); io_uCount becomes the number written or counted.
  ZURESULT QueryAudioObjectIDs(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos);

  // Every play action's target gathers its sources as active; ZU_Success.
  ZURESULT GatherSounds(ZuSourceInfoArray& io_active, ZuSourceInfoArray& io_inactive, ZuGameSyncArray& io_gameSyncs,
                        CZuRegisteredObj* in_pGameObj, ZuUInt32 in_uUpdateGameSync, ZuUInt32 in_uNewGameSyncValue);

  CZuAction* Actions() const { return m_actions; }
  ZuUInt32 ActionCount() const;

  CZuEvent() : m_actions(nullptr), m_iPreparationCount(0) {}
  // The files pinned for the event go before its actions.
  ~CZuEvent() override;

  CZuAction* m_actions;
  ZuUInt32 m_iPreparationCount;
};
