// Seam: what buses tell the behavioural contexts of their instances, recorded until the contexts
// take parameter and positioning updates. Each call records the bus ID; the other arguments go in
// the upper 32 bits where they matter.
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

namespace {
ZuUInt64 Arg(ZuUniqueID in_busID, ZuUInt32 in_uHigh) { return (ZuUInt64)in_uHigh << 32 | in_busID; }
}  // namespace

void CZuLEngine::MixBusParamNotification(ZuUniqueID in_busID, ZuUInt32 in_eProp, ZuReal32) {
  ZuSeamCalls::Record("CZuLEngine::MixBusParamNotification", Arg(in_busID, in_eProp));
}
void CZuLEngine::PositioningChangeNotification(ZuUniqueID in_busID, ZuReal32, ZuUInt32 in_eProp) {
  ZuSeamCalls::Record("CZuLEngine::PositioningChangeNotification", Arg(in_busID, in_eProp));
}
void CZuLEngine::ResetBusVolume(ZuUniqueID in_busID) { ZuSeamCalls::Record("CZuLEngine::ResetBusVolume", in_busID); }
