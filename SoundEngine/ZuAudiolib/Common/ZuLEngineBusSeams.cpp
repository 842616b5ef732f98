// Seam: the lower engine's mix-bus operations that buses call, recorded until mixing stages exist.
// Each call records the bus ID; the other arguments go in the upper 32 bits where they matter.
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
void CZuLEngine::UpdateMixBusFX(ZuUniqueID in_busID, ZuUInt32 in_uSlot) {
  ZuSeamCalls::Record("CZuLEngine::UpdateMixBusFX", Arg(in_busID, in_uSlot));
}
void CZuLEngine::BypassAllBusFx(ZuUniqueID in_busID, bool in_bBypass) {
  ZuSeamCalls::Record("CZuLEngine::BypassAllBusFx", Arg(in_busID, in_bBypass ? 1u : 0u));
}
void CZuLEngine::BypassBusFx(ZuUniqueID in_busID, ZuUInt32 in_uSlot, bool in_bBypass) {
  ZuSeamCalls::Record("CZuLEngine::BypassBusFx", Arg(in_busID, in_uSlot << 1 | (in_bBypass ? 1u : 0u)));
}
