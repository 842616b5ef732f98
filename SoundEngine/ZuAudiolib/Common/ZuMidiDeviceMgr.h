// Seam: stands in for the MIDI device manager until interactive music exists: a singleton made by
// Create and freed by Destroy, from the sound engine's category, recording both.
#pragma once

#include "ZU/SoundEngine/Common/ZuActionParams.h"

class CZuMidiDeviceMgr {
 public:
  // The singleton, made on the first call; null when it cannot be allocated.
  static CZuMidiDeviceMgr* Create();
  // Frees the singleton and clears it.
  static void Destroy();

  // The MIDI posted on the target (0: every target) for the object and playing ID (all bits set and
  // 0: any) stops, pauses, resumes or breaks.
  void ExecuteAction(ActionParamType in_eType, ZuUniqueID in_targetID, ZuGameObjectID in_gameObjID,
                     ZuPlayingID in_playingID);

  static CZuMidiDeviceMgr* m_pMidiMgr;
};
