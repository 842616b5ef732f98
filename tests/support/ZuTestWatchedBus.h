// A bus the game watches: the bus sits in the object index (one made here when none is set) and a
// callback manager of its own, installed as the engine's, counts the bus's volume and metering
// callbacks and keeps the last metering record.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"

namespace ZuTest {

class WatchedBus {
 public:
  explicit WatchedBus(ZuUniqueID in_busID);
  ~WatchedBus();
  // Registers both callbacks (the metering one with these flags).
  ZURESULT Watch(ZuMeteringFlags in_eFlags);

  CZuBusCallbackMgr callbacks;
  CZuBus* pBus = nullptr;
  ZuUniqueID busID;
  ZuUInt32 uVolumeCalls = 0;
  ZuUInt32 uMeteringCalls = 0;
  ZuBusMeteringCallbackInfo lastMetering{};
  ZuSpeakerVolumeMatrixCallbackInfo lastVolume{};
  // Each volume callback scales the matrix's first row by this, when set.
  float fMatrixScale = 1.f;
  ZuUInt32 uMatrixFloats = 0;

 private:
  static void OnVolume(ZuSpeakerVolumeMatrixCallbackInfo* in_pInfo);
  static void OnMetering(ZuBusMeteringCallbackInfo* in_pInfo);

  CZuAudioLibIndex m_ownIndex;
  CZuAudioLibIndex* m_pPrevIndex = nullptr;
  CZuBusCallbackMgr* m_pPrevMgr = nullptr;
  bool m_bOwnIndex = false;
};

}  // namespace ZuTest
