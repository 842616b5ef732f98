// Seam: the dynamic sequence, as far as stop, pause and resume actions reach it. Holds the place of
// the playlist-driven sequence that comes with playback instances; it records its calls.
#pragma once

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"

class CZuDynamicSequence : public CZuIndexableObj<CZuIndexable::DynamicSequences> {
 public:
  // Null when out of memory.
  static CZuDynamicSequence* Create(ZuPlayingID in_playingID);

  ZuObjectCategory Category() override { return ObjCategory_DynamicSequence; }

  // An action for everything stops, pauses or resumes the sequence (for the object, or any).
  void AllExec(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj);

  explicit CZuDynamicSequence(ZuPlayingID in_playingID) { m_key = in_playingID; }
};
