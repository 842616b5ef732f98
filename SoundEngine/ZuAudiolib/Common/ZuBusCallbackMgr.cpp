#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuBusCallbackMgr* g_pBusCallbackMgr = nullptr;

bool CZuBusCallbackMgr::DoVolumeCallback(ZuUniqueID in_busID, ZuSpeakerVolumeMatrixCallbackInfo& io_info) {
  (void)io_info;
  ZuSeamCalls::Record("CZuBusCallbackMgr::DoVolumeCallback", in_busID);
  return false;
}
