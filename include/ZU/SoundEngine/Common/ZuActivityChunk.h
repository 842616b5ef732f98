// Seam: the run-time record of an active node, as far as parents walk it: the play and activity
// counts and the list of children that have playing instances. Holds the place of the activity
// record that comes with node activity and voice limits; nothing creates one yet but tests.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"

class CZuParameterNodeBase;

struct ZuActivityChunk {
  struct PlayingChild {
    CZuParameterNodeBase* pChild;
    ZuUInt16 uCount;
  };

  // Null when out of memory; freed with Destroy.
  static ZuActivityChunk* Create();
  void Destroy();

  bool IsActive() const { return m_uPlayCount > 0 || m_uActivityCount > 0; }

  // Calls in_fn for every playing child with a non-zero count, in list order. The list may change
  // during a call: its length is read again after each one, and a child whose count drops to 0
  // meanwhile keeps its place (m_bInsideIteration) so that nobody moves into it.
  template <class Fn>
  void ForEachPlayingChild(Fn in_fn) {
    const bool bOuter = !m_bInsideIteration;
    m_bInsideIteration = true;
    for (ZuUInt32 i = 0; i < m_listPlayingChildren.Length(); ++i)
      if (m_listPlayingChildren[i].uCount) in_fn(m_listPlayingChildren[i].pChild);
    if (bOuter) {
      m_bInsideIteration = false;
      for (ZuUInt32 i = m_listPlayingChildren.Length(); i-- > 0;)
        if (m_listPlayingChildren[i].uCount == 0) m_listPlayingChildren.EraseSwap(i);
    }
  }

  ZuUInt16 m_uPlayCount = 0;
  ZuUInt16 m_uActivityCount = 0;
  bool m_bInsideIteration = false;
  ZuArray<PlayingChild, const PlayingChild&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_listPlayingChildren;
};
