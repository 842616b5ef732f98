// Seam: stands in for the audio-device share sets of the object index until banks define them: a
// table from share-set ID to the sink plug-in (registry key) that tests fill. Lookups are recorded.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuAudioDevice {
 public:
  // The sink plug-in of a loaded share set; false when none is loaded under that ID.
  static bool FindSinkPlugin(ZuUniqueID in_shareSetID, ZuPluginID& out_pluginKey);

  // Test table: at most kMaxShareSets entries; a key of 0 removes the entry.
  static constexpr ZuUInt32 kMaxShareSets = 8;
  static void SetShareSet(ZuUniqueID in_shareSetID, ZuPluginID in_pluginKey);
  static void ClearShareSets();
};
