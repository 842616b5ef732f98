#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"

#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"

ZuDevice* ZuDevice::s_pStandInDevices = nullptr;

// The device of the context's ID, the primary one for ID 0.
ZuDevice* CZuOutputMgr::FindDevice(const ZU::CZuBusCtx& in_busCtx) {
  ZuSeamCalls::Record("CZuOutputMgr::FindDevice", in_busCtx.DeviceID());
  for (ZuDevice* p = ZuDevice::s_pStandInDevices; p; p = p->pNextItem)
    if (in_busCtx.DeviceID() == 0 || p->m_uDeviceID == in_busCtx.DeviceID()) return p;
  return nullptr;
}
