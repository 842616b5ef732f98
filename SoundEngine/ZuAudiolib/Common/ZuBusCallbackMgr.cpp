#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuBusCallbackMgr* g_pBusCallbackMgr = nullptr;

bool CZuBusCallbackMgr::IsVolumeCallbackEnabled(ZuUniqueID in_busID) const {
  ZuSeamCalls::Record("CZuBusCallbackMgr::IsVolumeCallbackEnabled", in_busID);
  return false;
}

ZuMeteringFlags CZuBusCallbackMgr::IsMeteringCallbackEnabled(ZuUniqueID in_busID) const {
  ZuSeamCalls::Record("CZuBusCallbackMgr::IsMeteringCallbackEnabled", in_busID);
  return ZU_NoMetering;
}

bool CZuBusCallbackMgr::DoMeteringCallback(ZuUniqueID in_busID, ZuGameObjectID, ZU::ZuMetering*, ZuChannelConfig) {
  ZuSeamCalls::Record("CZuBusCallbackMgr::DoMeteringCallback", in_busID);
  return false;
}

bool CZuBusCallbackMgr::DoVolumeCallback(ZuUniqueID in_busID, ZuSpeakerVolumeMatrixCallbackInfo& io_info) {
  (void)io_info;
  ZuSeamCalls::Record("CZuBusCallbackMgr::DoVolumeCallback", in_busID);
  return false;
}
