// A bus instance with high-dynamic-range settings. Each frame the loudest voice reaching it sets the
// top of a sliding window; the excess over the threshold is compressed by the ratio, and once the
// loud sound ends the window top falls back with the release time. Voices below the window are
// attenuated by their connections, which read m_fThreshold, m_fGainFactor and m_fHdrWinTop. When
// the bus names an HDR game parameter, the window tops are published as its values once per frame.
#pragma once

#include <atomic>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

class CZuBus;

// The window top published for one (game parameter, game object) in this frame.
struct MaxHdrWinTopIDs {
  ZuUniqueID gameParamID;
  ZuGameObjectID gameObjectID;
  bool operator<(const MaxHdrWinTopIDs& in_r) const {
    return gameParamID < in_r.gameParamID || (gameParamID == in_r.gameParamID && gameObjectID < in_r.gameObjectID);
  }
  bool operator==(const MaxHdrWinTopIDs& in_r) const {
    return gameParamID == in_r.gameParamID && gameObjectID == in_r.gameObjectID;
  }
};

struct MaxHdrWinTopInfo {
  MaxHdrWinTopIDs key;
  ZuReal32 fMaxHdrWindowTop;
};

typedef ZuSortedKeyArray<MaxHdrWinTopIDs, MaxHdrWinTopInfo, ZuArrayAllocatorNoAlign<ZuMemID_Processing>>
    ZuMaxHdrWinTopMap;

class ZuHdrBus : public ZuVPL {
 public:
  static constexpr ZuReal32 kNoVolume = -4096.f;

  // Threshold 0 dB and gain factor 0 until a bus is read.
  ZuHdrBus();
  // Reads the bus's gain computer and release time for the game object (clearing both dirty flags)
  // and its release mode.
  ZuHdrBus(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID);

  // A voice's volume (dB) reaching the bus this frame: the largest stays. Voices report from
  // several job workers at once.
  void RaiseMaxVoiceVolume(ZuReal32 in_fVolumeDB) {
    ZuReal32 f = m_fHdrMaxVoiceVolume.load(std::memory_order_relaxed);
    while (in_fVolumeDB > f &&
           !m_fHdrMaxVoiceVolume.compare_exchange_weak(f, in_fVolumeDB, std::memory_order_relaxed)) {
    }
  }

  // Once per frame, after every voice reported: the window top, the release state, the referenced
  // mark and, with an HDR game parameter, this frame's value in the map.
  void ComputeHdrAttenuation();

  // 1 - 1 / ratio, with a ratio below 1 (or NaN) taken as 1: always in [0, 1).
  static ZuReal32 GainFactor(ZuReal32 in_fRatio);
  // exp(-frame / (release x rate)); 0 for a release time that is not positive (or NaN).
  static ZuReal32 ReleaseCoefficient(ZuReal32 in_fReleaseTime);

  // Publishes every entry of the map as its game parameter's value on its game object, then each
  // game parameter's largest entry as its global value; the map is emptied.
  static void SendMaxHdrWindowTop();
  // The entry keeps the larger of its value and the window top. A failed insertion loses this
  // frame's value only.
  static void SaveMaxHdrWindowTop(ZuReal32 in_fWindowTop, ZuUniqueID in_gameParamID, ZuGameObjectID in_busObjectID);
  static void NotifyHdrWindowTop(ZuReal32 in_fWindowTop, ZuUniqueID in_gameParamID, ZuGameObjectID in_busObjectID);
  static void TermHdrWinTopMap();
  static const ZuMaxHdrWinTopMap& MaxHdrWinTops() { return m_mapMaxHdrWinTops; }

  std::atomic<ZuReal32> m_fHdrMaxVoiceVolume;  // dB
  ZuReal32 m_fHdrWinTopState;                  // dB in exponential mode, linear otherwise
  ZuReal32 m_fHdrWinTop;                       // dB: the frame's window top, own downstream gain included
  ZuReal32 m_fReleaseCoef;
  ZuReal32 m_fThreshold;   // dB
  ZuReal32 m_fGainFactor;  // 1 - 1/ratio

 private:
  static ZuMaxHdrWinTopMap m_mapMaxHdrWinTops;
};
