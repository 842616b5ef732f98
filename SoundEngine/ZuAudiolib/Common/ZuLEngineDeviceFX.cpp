// The lower engine passes an audio-device share set's effect changes to every device using it.
#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"

namespace {

// In_fn runs once for each matching device in list order, so it may run several times or not at
// all. A device without a share set is passed over.
template <class F>
void ForEachDeviceOf(ZuUniqueID in_shareSetID, F&& in_fn) {
  // The next pointer is read after in_fn returns, so in_fn must not take the current device off
  // the list.
  for (ZuDevice* p = CZuOutputMgr::m_listDevices.pFirst; p; p = p->pNextItem)
    if (p->m_spAudioDevice && p->m_spAudioDevice->ID() == in_shareSetID) in_fn(*p);
}

}  // namespace

// The plug-in ID is ignored: the share set alone selects the devices, and the slot goes on to them
// unchecked.
void CZuLEngine::UpdateDeviceFX(ZuPluginID, ZuUniqueID in_shareSetID, ZuUInt32 in_uSlot) {
  ForEachDeviceOf(in_shareSetID, [in_uSlot](ZuDevice& io_device) { io_device.UpdateEffect(in_uSlot); });
}

void CZuLEngine::UpdateDeviceBypassAll(ZuPluginID, ZuUniqueID in_shareSetID, bool in_bBypass) {
  ForEachDeviceOf(in_shareSetID, [in_bBypass](ZuDevice& io_device) { io_device.UpdateBypassAll(in_bBypass); });
}

void CZuLEngine::UpdateDeviceBypassFX(ZuPluginID, ZuUniqueID in_shareSetID, ZuUInt32 in_uSlot, bool in_bBypass) {
  ForEachDeviceOf(in_shareSetID,
                  [in_uSlot, in_bBypass](ZuDevice& io_device) { io_device.UpdateBypassEffect(in_uSlot, in_bBypass); });
}
