// Seam: the listener rotations of a 3D automation path, until paths are built.
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"

// A miss returns the array's length, so callers compare the result with Length() before indexing.
ZuUInt32 CZuPath::Find(ZuGameObjectID in_listener) const {
  const ZuUInt32 n = m_NoFollowOrientationRotationMatrices.Length();
  for (ZuUInt32 i = 0; i < n; ++i)
    if (m_NoFollowOrientationRotationMatrices[i].listenerID == in_listener) return i;
  return n;
}

void CZuPath::InitRotationMatricesForNoFollowMode(const ZuListenerSet& in_listeners) {
  for (ZuUInt32 i = 0; i < in_listeners.Length(); ++i) InitRotationMatrixForListener(in_listeners[i]);
}

const ZuReal32* CZuPath::InitRotationMatrixForListener(ZuGameObjectID in_listener) {
  ZuSeamCalls::Record("CZuPath::InitRotationMatrixForListener", in_listener);
  ZuUInt32 i = Find(in_listener);
  const ZuReal32* pMatrix = CZuListener::GetListenerMatrix(in_listener);
  if (!pMatrix) {
    // An entry stored earlier goes too, so a listener without a matrix cannot keep an old
    // rotation.
    if (i < m_NoFollowOrientationRotationMatrices.Length()) m_NoFollowOrientationRotationMatrices.Erase(i);
    return nullptr;
  }
  if (i == m_NoFollowOrientationRotationMatrices.Length()) {
    ListenerRotation* pEntry = m_NoFollowOrientationRotationMatrices.AddLast();
    if (!pEntry) return nullptr;
    pEntry->listenerID = in_listener;
  }
  // After a miss, i was the old length, which is exactly the index AddLast has filled.
  ListenerRotation& entry = m_NoFollowOrientationRotationMatrices[i];
  memcpy(entry.matrix, pMatrix, sizeof(entry.matrix));
  return entry.matrix;
}

// Serves the stored copy and fetches only on a miss, so a rotation stays as it was until
// InitRotationMatrixForListener runs again. The result points into the array, so a later add or
// erase can make it stale.
const ZuReal32* CZuPath::GetRotationMatrixForListener(ZuGameObjectID in_listener) {
  const ZuUInt32 i = Find(in_listener);
  if (i < m_NoFollowOrientationRotationMatrices.Length()) return m_NoFollowOrientationRotationMatrices[i].matrix;
  return InitRotationMatrixForListener(in_listener);
}
