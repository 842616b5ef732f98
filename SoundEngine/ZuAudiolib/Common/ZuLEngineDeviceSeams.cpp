// Seam: the lower engine's device-effect updates stand in until device effects are built; each
// records itself with the slot (the bypass in bit 8 of the bypass calls).
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

void CZuLEngine::UpdateDeviceFX(ZuPluginID, ZuUniqueID, ZuUInt32 in_uSlot) {
  ZuSeamCalls::Record("CZuLEngine::UpdateDeviceFX", in_uSlot);
}

void CZuLEngine::UpdateDeviceBypassAll(ZuPluginID, ZuUniqueID, bool in_bBypass) {
  ZuSeamCalls::Record("CZuLEngine::UpdateDeviceBypassAll", in_bBypass ? 1u : 0u);
}

void CZuLEngine::UpdateDeviceBypassFX(ZuPluginID, ZuUniqueID, ZuUInt32 in_uSlot, bool in_bBypass) {
  ZuSeamCalls::Record("CZuLEngine::UpdateDeviceBypassFX", in_uSlot | (in_bBypass ? 0x100u : 0u));
}
