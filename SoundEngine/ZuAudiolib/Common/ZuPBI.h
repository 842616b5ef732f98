// Seam: stands in for the playback instance until the upper renderer exists. It carries only what
// a voice's source reads and writes, from values a test sets; the calls a source makes on it are
// recorded in ZuSeamCalls under "CZuPBI::<name>".
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSource.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"

class CZuVPLSrcCbxNode;

enum ZuCtxDestroyReason {
  CtxDestroyReasonFinished = 0,
  CtxDestroyReasonPlayFailed = 1,
};

enum ZuPitchShiftType {
  PitchShiftType_LinearInterpolate = 0,
  PitchShiftType_LinearConstant = 1,
};

// The media the voice reads (bank memory or a prefetched beginning), locked for its life.
struct ZuMediaRef {
  ZuUInt8* pData;
  ZuUInt32 uSize;
  ZuUInt8* GetDataPtr() const { return pData; }
  ZuUInt32 GetDataSize() const { return uSize; }
};

struct PriorityInfoCurrent {
  ZuReal32 currentPriority;
  ZuReal32 GetCurrent() const { return currentPriority; }
};


class CZuPBI {
 public:
  CZuPBI()
      : m_pSource(nullptr),
        m_pCbx(nullptr),
        m_uSeekPosition(0),
        m_LoopCount(1),
        m_uRegisteredNotif(0),
        m_ePitchShiftType(PitchShiftType_LinearInterpolate),
        m_bRequiresPreBuffering(true),
        m_bSeekDirty(false),
        m_bSeekRelativeToDuration(false),
        m_bSnapSeekToMarker(false),
        m_bAreParametersValid(true),
        m_bFadeRatioDirty(false) {
    m_sMediaFormat.SetAll(48000, ZuChannelConfig(), 16, 2, ZU_INT, ZU_INTERLEAVED);
    m_sMediaFormat.channelConfig.uNumChannels = 1;
    m_sMediaFormat.channelConfig.eConfigType = 1;
    m_sMediaFormat.channelConfig.uChannelMask = 0x4;
    m_PriorityInfoCurrent.currentPriority = 50.f;
    m_EffectiveParams.fPitch = 0.f;
    m_mediaRef.pData = nullptr;
    m_mediaRef.uSize = 0;
  }

  ZuPlayingID GetPlayingID() const { return m_UserParams.PlayingID(); }
  ZuUInt32 GetRegisteredNotif() const { return m_uRegisteredNotif; }
  ZuSrcTypeInfo* GetSrcTypeInfo() { return m_pSource ? m_pSource->GetSrcTypeInfo() : nullptr; }
  ZuReal32 GetEffectivePitch() const { return m_EffectiveParams.fPitch; }

  void RefreshParameters(void* in_pInitialParams) {
    (void)in_pInitialParams;
    ZuSeamCalls::Record("CZuPBI::RefreshParameters");
    m_bAreParametersValid = true;
  }
  void RefreshNonAdditive() { ZuSeamCalls::Record("CZuPBI::RefreshNonAdditive"); }
  void CalculateMutedEffectiveVolume() {
    ZuSeamCalls::Record("CZuPBI::CalculateMutedEffectiveVolume");
    m_bFadeRatioDirty = false;
  }
  void Destroy(ZuCtxDestroyReason in_eReason) { ZuSeamCalls::Record("CZuPBI::Destroy", (ZuUInt64)in_eReason); }

  CZuSource* m_pSource;
  CZuVPLSrcCbxNode* m_pCbx;
  ZuAudioFormat m_sMediaFormat;
  union {
    ZuUInt32 m_uSeekPosition;  // engine-rate samples
    ZuReal32 m_fSeekPercent;   // fraction of the duration
  };
  ZuInt16 m_LoopCount;  // 1 once, 0 infinite
  UserParams m_UserParams;
  ZuUInt32 m_uRegisteredNotif;
  PriorityInfoCurrent m_PriorityInfoCurrent;
  ZuSoundParams m_EffectiveParams;
  ZuMediaRef m_mediaRef;
  ZuUInt32 m_ePitchShiftType : 3;
  ZuUInt32 m_bRequiresPreBuffering : 1;
  ZuUInt32 m_bSeekDirty : 1;
  ZuUInt32 m_bSeekRelativeToDuration : 1;
  ZuUInt32 m_bSnapSeekToMarker : 1;
  ZuUInt32 m_bAreParametersValid : 1;
  ZuUInt32 m_bFadeRatioDirty : 1;
};
