#include "ZU/SoundEngine/Common/ZuIndexable.h"

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

bool CZuIndexable::InternalRemove(ZuIndexableType in_eKind) {
  if (g_pIndex) {
    CZuIndexBase& table = g_pIndex->Table(in_eKind);
    AutoIndexWriteLock lock(table);
    // Look-ups never revive an object at 0, but a holder may have copied a reference meanwhile; its
    // own release then removes the object.
    if (GetRefCount() != 0) return true;
    // By address: the table may hold another object under the same key (an insertion that failed
    // as a duplicate leaves the loser with its key until it is released).
    if (m_key != 0) table.m_mapIDToPtr.RemoveItem(this);
  }
  // Destructors may release further objects, so destruction runs under the global lock and under no
  // index lock.
  CZuFunctionCritical globalLock;
  Destroy();
  return false;
}
