// Play positions and buffering status by playing ID, for game-thread queries. Stand-in until the
// position repository exists: it records the playing IDs it is told to forget.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuPositionRepository {
 public:
  CZuPositionRepository() : m_uBufferingRemovals(0), m_lastRemovedID(0) {}

  void RemovePlayingIDForBuffering(ZuPlayingID in_playingID) {
    m_uBufferingRemovals.fetch_add(1, std::memory_order_relaxed);
    m_lastRemovedID.store(in_playingID, std::memory_order_relaxed);
  }

  ZuUInt32 NumBufferingRemovals() const { return m_uBufferingRemovals.load(std::memory_order_relaxed); }
  ZuPlayingID LastRemovedID() const { return m_lastRemovedID.load(std::memory_order_relaxed); }

 private:
  ZuAtomicU32 m_uBufferingRemovals;
  ZuAtomicU32 m_lastRemovedID;
};

extern CZuPositionRepository* g_pPositionRepository;  // null until it exists
