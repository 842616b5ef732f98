// The bus volume and metering callbacks. Stand-in until the output pipeline exists: it holds none,
// so every query answers "no callback"; its calls are recorded under "CZuBusCallbackMgr::<name>".
#pragma once

#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuMetering.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBusCallbackMgr {
 public:
  CZuBusCallbackMgr() {}

  bool IsVolumeCallbackEnabled(ZuUniqueID in_busID) const;
  // The metering flags the bus's metering callback asked for; 0 without one.
  ZuMeteringFlags IsMeteringCallbackEnabled(ZuUniqueID in_busID) const;
  // Calls the bus's metering callback; false when the bus has none.
  bool DoMeteringCallback(ZuUniqueID in_busID, ZuGameObjectID in_gameObjectID, ZU::ZuMetering* in_pMetering,
                          ZuChannelConfig in_channelConfig);
  // The bus's volume callback with the matrix of one of its input connections; false when the bus
  // has none (always, here).
  bool DoVolumeCallback(ZuUniqueID in_busID, ZuSpeakerVolumeMatrixCallbackInfo& io_info);

 private:
  CZuBusCallbackMgr(const CZuBusCallbackMgr&) = delete;
  CZuBusCallbackMgr& operator=(const CZuBusCallbackMgr&) = delete;
};

extern CZuBusCallbackMgr* g_pBusCallbackMgr;  // set by the playing-ID manager's Init
