/*
 * Remembers which game syncs a target is registered with, in a list without duplicates, and passes
 * each change on to the manager. The destructor unregisters whatever is left, so the manager keeps
 * no pointer to a destroyed target.
 */
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"

#include <algorithm>

#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"

namespace {
// Orders by type first, then by ID: type 0 with ID 9 comes before type 1 with ID 2. The binary
// search depends on the list keeping this order.
bool Less(ZuGameSyncID a, ZuGameSyncID b) { return a.type < b.type || (a.type == b.type && a.id < b.id); }
}  // namespace

CZuGameSyncTarget::~CZuGameSyncTarget() {
  UnregisterAllGameSyncTargets();
  m_gameSyncRegistrations.Term();
}

ZuUInt32 CZuGameSyncTarget::LowerBound(ZuGameSyncID in_id) const {
  return (ZuUInt32)(std::lower_bound(m_gameSyncRegistrations.begin(), m_gameSyncRegistrations.end(), in_id, Less) -
                    m_gameSyncRegistrations.begin());
}

bool CZuGameSyncTarget::IsRegistered(ZuGameSyncID in_id) const {
  const ZuUInt32 pos = LowerBound(in_id);
  return pos < m_gameSyncRegistrations.Length() && m_gameSyncRegistrations[pos] == in_id;
}

void CZuGameSyncTarget::RegisterGameSyncTarget(ZuGameSyncID in_id) {
  const ZuUInt32 pos = LowerBound(in_id);
  if (pos < m_gameSyncRegistrations.Length() && m_gameSyncRegistrations[pos] == in_id) return;
  ZuGameSyncID* p = m_gameSyncRegistrations.Insert(pos);
  if (!p) return;
  *p = in_id;
  // The list entry is made first and taken out again if the manager is absent or refuses, so only
  // accepted registrations stay listed.
  if (!g_pGameSyncMgr || g_pGameSyncMgr->RegisterGameSyncTarget(in_id, this) != ZU_Success)
    m_gameSyncRegistrations.Erase(pos);
}

void CZuGameSyncTarget::UnregisterGameSyncTarget(ZuGameSyncID in_id) {
  const ZuUInt32 pos = LowerBound(in_id);
  if (pos >= m_gameSyncRegistrations.Length() || m_gameSyncRegistrations[pos] != in_id) return;
  if (g_pGameSyncMgr) g_pGameSyncMgr->UnregisterGameSyncTarget(in_id, this);
  m_gameSyncRegistrations.Erase(pos);
}

void CZuGameSyncTarget::UnregisterAllGameSyncTargets() {
  if (g_pGameSyncMgr)
    for (ZuUInt32 i = 0; i < m_gameSyncRegistrations.Length(); ++i)
      g_pGameSyncMgr->UnregisterGameSyncTarget(m_gameSyncRegistrations[i], this);
  m_gameSyncRegistrations.RemoveAll();
}
