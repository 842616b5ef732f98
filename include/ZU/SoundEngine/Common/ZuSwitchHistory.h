// What a game object last played in each switch container (slot 5).
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"

// Pairs a container's ID with its last switch and play count in an unsorted list that Find
// searches but never extends.
struct ZuSwitchHistItem {
  ZuUInt32 LastSwitch;
  ZuUInt32 NumPlayBack;
};

class CZuSwitchHistory : public CZuTrackedGameObjComponent<CZuSwitchHistory, GameObjComponentIdx_SwitchHistory> {
 public:
  typedef MapStruct<ZuUniqueID, ZuSwitchHistItem> Entry;

  ~CZuSwitchHistory() override { History.Term(); }

  // The first match wins, so a duplicate key would stay hidden; the pointer aims into History's
  // storage, so don't keep it across additions or removals.
  Entry* Find(ZuUniqueID in_container) {
    for (ZuUInt32 i = 0; i < History.Length(); ++i)
      if (History[i].key == in_container) return &History[i];
    return nullptr;
  }

  ZuArray<Entry> History;
};
