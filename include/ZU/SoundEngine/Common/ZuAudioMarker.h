// A cue met by a voice, and a marker queued until the buffer that carries it is mixed.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuAudioMarker {
  ZuUInt32 dwIdentifier;
  ZuUInt32 dwPosition;  // sample position in the media
  char* strLabel;       // may be null
  ZuUInt32 dwLabelSize;  // including the terminating zero
};

struct ZuMarkerNotification {
  ZuAudioMarker marker;
  ZuUInt32 uOffsetInBuffer;
  ZuPlayingID playingID;
  bool bLabelAllocated;
};
