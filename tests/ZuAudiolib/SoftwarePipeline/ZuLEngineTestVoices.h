// Instances and sources that lower-engine tests play: a PCM sound from memory, or a stream of a
// codec whose source opens late (after a chosen number of "not ready" answers) and then starves.
#pragma once

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "support/ZuTestInstance.h"
#include "support/ZuTestMediaWriter.h"

namespace ZuTest {

const ZuUInt32 kLateCompany = 9;
const ZuUInt32 kLatePlugin = 25;

// An instance with what its stream source is to answer.
struct TestPBI : RecordingPBI {
  int nNotReady = 0;  // opens that answer "not ready"; below 0 never ready
  ZuSrcProcessOrder eOrder = SrcProcessOrder_SwVoice;
  ZuUniqueID sendBus = 0;  // when set, a user send at unity to that aux bus on the instance's own object

  bool IsAuxRoutable() const override { return sendBus != 0; }
  void GetAuxSendsValues(ZuAuxSendsArray& io_sends) const override {
    if (sendBus && m_rtpcKey.pGameObj)
      io_sends.AddLast(ZuAuxSendValueEx{m_rtpcKey.pGameObj->ID(), sendBus, 1.f, ConnectionType_UserDefSend, 0.f, 0.f});
  }
};

// A streamed source that needs time before its first data: planar float mono once open.
class LateSource : public CZuVPLSrcNode {
 public:
  explicit LateSource(CZuPBI* in_pCtx) : CZuVPLSrcNode(in_pCtx) {}
  static CZuVPLSrcNode* Create(CZuPBI* in_pCtx) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(LateSource));
    return p ? ::new (p) LateSource(in_pCtx) : nullptr;
  }
  TestPBI* Ctx() const { return static_cast<TestPBI*>(m_pCtx); }

  ZURESULT StartStream(ZuUInt8*, ZuUInt32) override {
    if (Ctx()->nNotReady < 0) return ZU_FormatNotReady;
    if (Ctx()->nNotReady > 0) {
      --Ctx()->nNotReady;
      return ZU_FormatNotReady;
    }
    m_pCtx->m_sMediaFormat.SetAll(48000, m_pCtx->m_sMediaFormat.channelConfig, 32, 4, ZU_FLOAT, ZU_NONINTERLEAVED);
    return ZU_Success;
  }
  void StopStream() override {}
  void GetBuffer(ZuVPLState& io_state) override { io_state.result = ZU_NoDataReady; }
  ZuReal32 GetDuration() const override { return 0.f; }
  ZURESULT StopLooping() override { return ZU_Success; }
  ZURESULT ChangeSourcePosition() override { return ZU_Success; }
  bool SupportResampling() const override { return true; }
  ZuSrcProcessOrder SrcProcessOrder() override { return Ctx()->eOrder; }
};

// A sound from memory (PCM), or a stream of the late codec.
struct Instance : TestInstance<TestPBI> {
  explicit Instance(bool in_bStream = false) : TestInstance(42) {
    if (in_bStream) {
      source.m_sSrcTypeInfo.Type = SrcTypeFile;
      source.m_sSrcTypeInfo.dwID = CZuEffectsMgr::GetMergedID(ZuPluginTypeCodec, kLateCompany, kLatePlugin);
      return;
    }
    Media::PcmSpec spec;
    spec.nChannels = 1;
    spec.uRate = 48000;
    spec.uFrames = 48000;
    SetMedia(Media::PcmFile(spec));
  }
  CZuVPLSrcCbxNode* Voice() const { return pbi.m_pCbx; }
  VPLNodeState State() const { return pbi.m_pCbx ? pbi.m_pCbx->GetState() : NodeStateIdle; }
  void Stop() { pbi.m_bWasStopped = true; }
};


// The late codec in the plug-in registry (the registry must run).
inline ZURESULT RegisterLateCodec() {
  return CZuEffectsMgr::RegisterCodec(kLateCompany, kLatePlugin,
                                      ZuCodecDescriptor{LateSource::Create, LateSource::Create, nullptr, nullptr});
}

}  // namespace ZuTest
