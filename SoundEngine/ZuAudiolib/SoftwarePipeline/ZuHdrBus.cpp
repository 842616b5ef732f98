/*
 * Turns the loudest voice volume of a frame into an HDR window top, with instant attack and
 * gradual release. Voices raise an atomic maximum; ComputeHdrAttenuation then consumes it, updates
 * the release state and resets the maximum for the next frame. Window tops meant for a game
 * parameter gather in a static map shared by the bus instances. SendMaxHdrWindowTop publishes and
 * empties that map, so it has to follow the frame's computations.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

ZuMaxHdrWinTopMap ZuHdrBus::m_mapMaxHdrWinTops;

namespace {

// Starting point for maximum searches: any finite window top is at least this large.
constexpr ZuReal32 kLowestFloat = -3.4028235e38f;
constexpr ZuGameObjectID kNoObject = ~(ZuGameObjectID)0;

CZuRegisteredObj* RegisteredObject(ZuGameObjectID in_id) {
  if (in_id == kNoObject || !g_pRegistryMgr) return nullptr;
  return g_pRegistryMgr->GetObj(in_id);
}

// Without a registered object the key's object stays null, so values are read without a game
// object scope.
ZuRTPCKey KeyOf(ZuGameObjectID in_id) {
  ZuRTPCKey key;
  key.pGameObj = RegisteredObject(in_id);
  return key;
}

}  // namespace

// The window state starts far below real levels, so the first computed target is taken at once
// instead of being approached by a release.
ZuHdrBus::ZuHdrBus()
    : m_fHdrMaxVoiceVolume(kNoVolume),
      m_fHdrWinTopState(kNoVolume),
      m_fHdrWinTop(kNoVolume),
      m_fReleaseCoef(0.f),
      m_fThreshold(0.f),
      m_fGainFactor(0.f) {
  m_bIsHDR = true;
}

ZuHdrBus::ZuHdrBus(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID) : ZuHdrBus() {
  if (!in_pBus) return;
  const ZuRTPCKey key = KeyOf(in_gameObjectID);
  ZuReal32 fRatio = 1.f;
  // The result is ignored here because a new instance needs the values whether or not they
  // changed.
  in_pBus->GetHdrGainComputer(m_fThreshold, fRatio, key);
  m_fGainFactor = GainFactor(fRatio);
  in_pBus->m_bHdrReleaseTimeDirty = false;
  m_bExpMode = in_pBus->HdrReleaseModeExponential();
  m_fReleaseCoef = ReleaseCoefficient(in_pBus->GetHdrReleaseTime(key));
}

ZuReal32 ZuHdrBus::GainFactor(ZuReal32 in_fRatio) {
  // A ratio of 0 would give -inf, below 1 a factor that expands, NaN a NaN that reaches the game.
  const ZuReal32 fRatio = in_fRatio >= 1.f ? in_fRatio : 1.f;
  // A ratio of 4 gives 0.75, so a voice 12 dB over the threshold lifts the window top by 9 dB. A
  // ratio of 1 gives 0, and the top stays at the threshold.
  return 1.f - 1.f / fRatio;
}

ZuReal32 ZuHdrBus::ReleaseCoefficient(ZuReal32 in_fReleaseTime) {
  // The negated test also catches NaN. A coefficient of 0 makes the window top drop to its target
  // in one frame.
  if (!(in_fReleaseTime > 0.f)) return 0.f;
  const ZuReal64 fFrames = (ZuReal64)ZuAudioLibSettings::g_uNumSamplesPerFrame;
  const ZuReal64 fRate = (ZuReal64)ZuAudioLibSettings::g_pipelineCoreFrequency;
  // Per-frame decay: 1024 samples at 48000 Hz with a 1 s release give about 0.979. After the
  // release time, about 37% of the distance to the target is left.
  return (ZuReal32)exp(-fFrames / ((ZuReal64)in_fReleaseTime * fRate));
}

void ZuHdrBus::ComputeHdrAttenuation() {
  const ZU::CZuBusCtx& ctx = GetBusContext();
  CZuBus* pBus = ctx.GetBus();
  const ZuReal32 fDownstream = m_fDownstreamGainDB;
  ZuReal32 fThreshold = m_fThreshold;
  if (pBus) {
    const ZuRTPCKey key = KeyOf(ctx.GameObjectID());
    ZuReal32 fRatio = 1.f;
    // The gain factor is recomputed only when the call returns true; otherwise fRatio may not hold
    // the bus's ratio and the previous factor stays.
    if (pBus->GetHdrGainComputer(fThreshold, fRatio, key)) m_fGainFactor = GainFactor(fRatio);
    m_fThreshold = fThreshold;
    const ZuReal32 fRelease = pBus->GetHdrReleaseTime(key);
    if (pBus->m_bHdrReleaseTimeDirty) {
      pBus->m_bHdrReleaseTimeDirty = false;
      m_fReleaseCoef = ReleaseCoefficient(fRelease);
    }
  }

  // Reported volumes are compared with the threshold shifted by the downstream gain. With a
  // maximum of -6 dB, downstream gain -3, threshold -20 and factor 0.75, the excess is 17 and the
  // target -7.25 dB. With no voice, kNoVolume makes the excess negative and the target is the
  // threshold itself.
  const ZuReal32 fExcess = m_fHdrMaxVoiceVolume.load(std::memory_order_relaxed) - (fDownstream + fThreshold);
  const ZuReal32 fTarget = (fExcess > 0.f ? fExcess * m_fGainFactor : 0.f) + fThreshold;
  ZuReal32 fWinTop = fTarget;
  if (m_bExpMode) {
    // A rise is followed immediately. An equal target is a steady state and clears the referenced
    // mark.
    if (fTarget >= m_fHdrWinTopState) {
      m_bReferenced = fTarget > m_fHdrWinTopState;
      m_fHdrWinTopState = fTarget;
    } else {
      // Only the distance to the target decays: state -8, target -20 and coefficient 0.98 leave
      // 11.76 dB, so the top becomes -8.24. The mark stays set while at least 0.5 dB remains.
      const ZuReal32 fRelease = (m_fHdrWinTopState - fTarget) * m_fReleaseCoef;
      fWinTop = fTarget + fRelease;
      m_fHdrWinTopState = fWinTop;
      m_bReferenced = fRelease >= 0.5f;
    }
  } else {
    // In this mode the state is a linear amplitude, so the release interpolates amplitudes and the
    // result is converted back to dB. The two modes' states must not be mixed.
    const ZuReal32 fLin = ZuMath::dBToLin(fTarget);
    if (fLin >= m_fHdrWinTopState) {
      m_bReferenced = fLin > m_fHdrWinTopState;
      m_fHdrWinTopState = fLin;
    } else {
      m_fHdrWinTopState = fLin + (m_fHdrWinTopState - fLin) * m_fReleaseCoef;
      fWinTop = ZuMath::FastLinTodB(m_fHdrWinTopState);
      m_bReferenced = fWinTop - fTarget >= 0.5f;
    }
  }
  // The downstream gain is added back only here, which keeps it out of the release state: a top of
  // -7.25 with gain -3 becomes -10.25.
  m_fHdrWinTop = fWinTop + fDownstream;

  if (pBus) {
    if (const ZuUniqueID gameParam = pBus->GetGameParamID()) {
      // The clamp works on a copy, so limits on the published value do not affect the attenuation
      // or the release.
      ZuReal32 fPublished = fWinTop;
      pBus->ClampWindowTop(fPublished);
      SaveMaxHdrWindowTop(fPublished, gameParam, ctx.GameObjectID());
    }
  }
  // Resetting after the read starts the next frame afresh. A voice reporting between the load and
  // this store would be lost, hence the need for all reports to be in first.
  m_fHdrMaxVoiceVolume.store(kNoVolume, std::memory_order_relaxed);
}

void ZuHdrBus::SaveMaxHdrWindowTop(ZuReal32 in_fWindowTop, ZuUniqueID in_gameParamID, ZuGameObjectID in_busObjectID) {
  bool bExists = false;
  MaxHdrWinTopInfo* p = m_mapMaxHdrWinTops.Set(MaxHdrWinTopIDs{in_gameParamID, in_busObjectID}, bExists);
  if (!p) return;
  // A new entry is seeded before the comparison, which would otherwise read a value never set.
  if (!bExists) p->fMaxHdrWindowTop = kLowestFloat;
  if (in_fWindowTop > p->fMaxHdrWindowTop) p->fMaxHdrWindowTop = in_fWindowTop;
}

void ZuHdrBus::NotifyHdrWindowTop(ZuReal32 in_fWindowTop, ZuUniqueID in_gameParamID, ZuGameObjectID in_busObjectID) {
  if (!g_pGameSyncMgr) return;
  ZuRTPCKey key;
  if (in_busObjectID != kNoObject) {
    key.pGameObj = RegisteredObject(in_busObjectID);
    if (!key.pGameObj) return;  // the object went: only the global value is set
  }
  g_pGameSyncMgr->SetGameSyncValue(ZuGameSyncID{in_gameParamID, ZuGameSyncType_GameParameter}, key, in_fWindowTop,
                                   nullptr, ZuValueMeaning_Independent, false);
}

void ZuHdrBus::SendMaxHdrWindowTop() {
  const ZuUInt32 n = m_mapMaxHdrWinTops.Length();
  if (n == 0) return;
  ZuReal32 fMax = kLowestFloat;
  for (ZuUInt32 i = 0; i < n; ++i) {
    const MaxHdrWinTopInfo& e = m_mapMaxHdrWinTops[i];
    NotifyHdrWindowTop(e.fMaxHdrWindowTop, e.key.gameParamID, e.key.gameObjectID);
    if (e.fMaxHdrWindowTop > fMax) fMax = e.fMaxHdrWindowTop;
    // Entries are sorted by game parameter first, so a change of ID ends a group. Tops of -8 and
    // -3 on two objects give a global value of -3. Testing for the last entry first avoids reading
    // past the end.
    if (i + 1 == n || m_mapMaxHdrWinTops[i + 1].key.gameParamID != e.key.gameParamID) {
      NotifyHdrWindowTop(fMax, e.key.gameParamID, kNoObject);
      fMax = kLowestFloat;
    }
  }
  // Left in place, old entries would hold later, lower window tops up.
  m_mapMaxHdrWinTops.RemoveAll();
}

void ZuHdrBus::TermHdrWinTopMap() { m_mapMaxHdrWinTops.Term(); }
