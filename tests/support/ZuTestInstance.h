// One playback instance of the voice tests, with its source description (PCM from memory until a
// test says otherwise) and the media bytes it plays; and what voices need before one is built.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"

namespace ZuTest {

// An instance whose transport callbacks from the voice are recorded as "CZuPBI::<name>" (Play with
// the duration in microseconds) before the instance's own handling; NotifyVirtualOff too.
class RecordingPBI : public CZuPBI {
 public:
  void Play(ZuReal32 in_fDurationMs) override {
    ZuSeamCalls::Record("CZuPBI::Play", (ZuUInt64)(in_fDurationMs > 0.f ? in_fDurationMs * 1000.f + 0.5f : 0.f));
    CZuPBI::Play(in_fDurationMs);
  }
  void Stop() override {
    ZuSeamCalls::Record("CZuPBI::Stop");
    CZuPBI::Stop();
  }
  void Pause() override {
    ZuSeamCalls::Record("CZuPBI::Pause");
    CZuPBI::Pause();
  }
  void Resume() override {
    ZuSeamCalls::Record("CZuPBI::Resume");
    CZuPBI::Resume();
  }
  void NotifAddedAsSA() override {
    ZuSeamCalls::Record("CZuPBI::NotifAddedAsSA");
    CZuPBI::NotifAddedAsSA();
  }
  // Recorded and answered with the test's control (the instance's own answer by default).
  ZURESULT NotifyVirtualOff(ZuUInt32 in_eBehavior) override {
    ZuSeamCalls::Record("CZuPBI::NotifyVirtualOff", in_eBehavior);
    return m_eNotifyVirtualOffResult;
  }
  ZURESULT m_eNotifyVirtualOffResult = ZU_NotImplemented;
};

template <class T_PBI = RecordingPBI>
struct TestInstance {
  CZuSource source;
  T_PBI pbi;
  std::vector<uint8_t> media;

  explicit TestInstance(ZuPlayingID in_id) {
    pbi.m_pSource = &source;
    ZuCustomParamType param = {};
    pbi.m_UserParams.Init(param, in_id);
    source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    source.m_sSrcTypeInfo.dwID = 0x10001;
    // The tests set the effective parameters themselves: they stand as refreshed.
    pbi.m_bAreParametersValid = true;
    pbi.m_bFadeRatioDirty = false;
  }
  // A voice the test leaves for its tear-down forgets this instance, which goes first.
  ~TestInstance() {
    if (!pbi.m_pCbx) return;
    for (CZuVPLSrcNode* p : {pbi.m_pCbx->GetSource(), pbi.m_pCbx->GetNextSource()})
      if (p && p->m_pCtx == &pbi) p->m_pCtx = nullptr;
  }
  void SetMedia(const std::vector<uint8_t>& in_bytes) {
    media = in_bytes;
    pbi.m_mediaRef.pDataPtr = media.data();
    pbi.m_mediaRef.uDataSize = (ZuUInt32)media.size();
  }
};

// 48 kHz and 1024-frame buffers, the resampler's table, the pipeline buffer lists and the plug-in
// registry with its built-in codecs; stopped in reverse.
inline ZURESULT StartVoicePipeline() {
  const ZURESULT e = ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
  if (e != ZU_Success) return e;
  CZuResampler::InitDSPFunctTable();
  ZuPipelineBufferBase::InitFreeListBuckets();
  return CZuEffectsMgr::Init(nullptr);
}
inline void StopVoicePipeline() {
  CZuEffectsMgr::Term();
  ZuPipelineBufferBase::TermFreeListBuckets();
  ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
}

}  // namespace ZuTest
