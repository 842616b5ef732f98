// Seam: stands in for the lower engine's command queue until the voice pipeline exists. It executes
// nothing and records every call. The play-event counter is real: the audio manager advances it after
// every queue record and every due pending action, grouping the commands each of them caused.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuLEngineCmds {
 public:
  static void ProcessAllCommands();
  static void ProcessPlayCommands();

  static ZuUInt32 m_ulPlayEventID;
  static bool m_bProcessPlayCmdsNeeded;  // play commands of new voices are waiting
};
