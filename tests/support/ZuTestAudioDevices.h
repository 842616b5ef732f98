// Audio-device share sets for tests that put a device on a sink: each read from its bank item into
// the engine's object index, or into an index of this object's own while there is no engine. The
// share sets live until Clear (the destructor clears too), which must run before the index goes.
#pragma once

#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "support/ZuTestHircWriter.h"

namespace ZuTest {

class AudioDeviceShareSets {
 public:
  AudioDeviceShareSets() : m_pOwnIndex(nullptr) {}
  ~AudioDeviceShareSets() { Clear(); }

  // A share set naming the sink, without parameters, media or effects; its load result.
  ZURESULT Add(ZuUniqueID in_shareSetID, ZuPluginID in_sinkKey);
  ZURESULT Add(const HircAudioDevice& in_item);
  void Clear();

 private:
  std::vector<CZuIndexable*> m_loaded;
  CZuAudioLibIndex* m_pOwnIndex;
};

}  // namespace ZuTest
