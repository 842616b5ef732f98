#include "SoundEngine/ZuAudiolib/Common/ZuCachePinnedFileSet.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"

void UnpinAllFilesInStreamCache(CZuEvent* in_pEvent) {
  ZuSeamCalls::Record("UnpinAllFilesInStreamCache", in_pEvent ? in_pEvent->ID() : 0);
}
