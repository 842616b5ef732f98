// The bus volume and metering callbacks. Stand-in until the output pipeline exists: it holds none,
// and the calls made of it record themselves.
#pragma once

#include "ZU/SoundEngine/Common/ZuCallback.h"

class CZuBusCallbackMgr {
 public:
  CZuBusCallbackMgr() {}

  // The bus's volume callback with the matrix of one of its input connections; false when the bus
  // has none (always, here).
  bool DoVolumeCallback(ZuUniqueID in_busID, ZuSpeakerVolumeMatrixCallbackInfo& io_info);

 private:
  CZuBusCallbackMgr(const CZuBusCallbackMgr&) = delete;
  CZuBusCallbackMgr& operator=(const CZuBusCallbackMgr&) = delete;
};

extern CZuBusCallbackMgr* g_pBusCallbackMgr;  // set by the playing-ID manager's Init
