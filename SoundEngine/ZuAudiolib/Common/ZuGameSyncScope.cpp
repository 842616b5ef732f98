#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"

#include "ZU/SoundEngine/Common/ZuLock.h"

namespace {
CZuLock s_recordLock;
ZuUInt32 s_uRemovals = 0;
ZuRTPCKey s_lastKey;
}  // namespace

void CZuGameSyncScope::RemoveGameSyncScope(const ZuRTPCKey& in_key) {
  ZuAutoLock<CZuLock> lock(s_recordLock);
  ++s_uRemovals;
  s_lastKey = in_key;
}

ZuUInt32 CZuGameSyncScope::NumScopeRemovals() {
  ZuAutoLock<CZuLock> lock(s_recordLock);
  return s_uRemovals;
}

ZuRTPCKey CZuGameSyncScope::LastRemovedKey() {
  ZuAutoLock<CZuLock> lock(s_recordLock);
  return s_lastKey;
}

void CZuGameSyncScope::ResetRecord() {
  ZuAutoLock<CZuLock> lock(s_recordLock);
  s_uRemovals = 0;
  s_lastKey = ZuRTPCKey();
}
