// The source at the head of a voice's chain, and the base of sources that decode in software.
// A source plays one playback instance; what it does not override answers as a plain software
// source: no resampling, no media relocation, nothing to restart.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"

class CZuUsageSlot;
namespace ZuFileParser {
struct AnalysisData;
}

enum ZuSrcProcessOrder {
  SrcProcessOrder_SwVoice = 0,
  SrcProcessOrder_HwVoice = 1,
  SrcProcessOrder_HwVoiceLowLatency = 2,
};

class CZuVPLSrcNode : public CZuVPLNode {
 public:
  explicit CZuVPLSrcNode(CZuPBI* in_pCtx)
      : m_pAnalysisData(nullptr),
        m_pCtx(in_pCtx),
        m_bSourceInitialized(false),
        m_bWaitForBuffering(false),
        m_bPrepareNextSource(false),
        m_bIsMediaSource(false) {}

  // Base node: a source has no input and keeps its buffers itself.
  void ReleaseBuffer() override {}
  // Produces and throws away io_uFrames frames; io_uFrames becomes the frames produced.
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override { (void)in_eBehavior; }
  ZURESULT VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) override {
    (void)in_eBehavior;
    (void)in_bUseSourceOffset;
    return ZU_Success;
  }
  // The instance's pending seek, when it has one.
  ZURESULT Seek() override;
  ZuReal32 GetPitch() override { return m_pCtx ? m_pCtx->GetEffectivePitch() : 0.f; }
  void Connect(CZuVPLNode* in_pInput) override { (void)in_pInput; }

  // The source for an instance by its type and codec or plug-in key (ZuMemID_Processing); null for no
  // type, no codec, a codec or source plug-in whose source is not built in, or no memory.
  static CZuVPLSrcNode* Create(ZuSrcType in_eType, ZuUInt32 in_uPluginID, CZuPBI* in_pCtx);

  // The voice starts: the instance plays for the source's duration at its pitch, the game hears of
  // the duration and a tracked instance enters the position repository.
  void Start();
  void Stop();
  void Pause();
  void Resume(ZuReal32 in_fRate);
  // Opens the source's stream or data once; passes on StartStream's (or the media's) result.
  ZURESULT FetchStreamedData();

  // Leaves the position repository, destroys the instance with the reason, then stops the stream.
  virtual void Term(ZuCtxDestroyReason in_eReason);
  virtual ZURESULT StartStream(ZuUInt8* in_pData, ZuUInt32 in_uSize) = 0;
  virtual void StopStream() = 0;
  virtual void GetBuffer(ZuVPLState& io_state) = 0;
  virtual ZURESULT Seek(ZuUInt32 in_uSample) {
    (void)in_uSample;
    return ZU_NotImplemented;
  }
  virtual ZuReal32 GetDuration() const = 0;
  virtual ZURESULT StopLooping() = 0;
  virtual bool NotifySlotUnloading(const CZuUsageSlot* in_pSlot) {
    (void)in_pSlot;
    return false;
  }
  virtual bool NotifyMediaUnloading(const ZuUInt8* in_pData, bool in_bAllowRelocate) {
    (void)in_pData;
    (void)in_bAllowRelocate;
    return false;
  }
  virtual void NotifySourceStarvation() {}
  virtual bool SupportResampling() const { return false; }
  // A source that resamples by itself cannot take over from one that does not.
  virtual ZURESULT PrepareSourceSwitch(CZuVPLSrcNode* in_pNext) {
    return in_pNext && in_pNext->SupportResampling() ? ZU_NotCompatible : ZU_Success;
  }
  virtual bool SupportMediaRelocation() const { return false; }
  virtual ZURESULT RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) {
    (void)in_pNewMedia;
    (void)in_pOldMedia;
    return ZU_NotImplemented;
  }
  virtual bool MustRelocatePitchInputBufferOnMediaRelocation() { return false; }
  virtual bool MustRelocateAnalysisDataOnMediaRelocation() { return m_pAnalysisData != nullptr; }
  virtual ZURESULT ChangeSourcePosition() = 0;
  virtual ZuReal32 GetAnalyzedEnvelope(ZuUInt32 in_uBufferedFrames) {
    (void)in_uBufferedFrames;
    return 0.f;
  }
  virtual ZuSrcProcessOrder SrcProcessOrder() { return SrcProcessOrder_SwVoice; }
  virtual bool SrcProcessPoint() { return SrcProcessOrder() == SrcProcessOrder_HwVoice; }
  virtual ZURESULT RestartSourcePlugin(ZuUInt32 in_uSourceID) {
    (void)in_uSourceID;
    return ZU_PartialSuccess;
  }
  virtual void PrepareNextBuffer(bool in_bWillTransition) { (void)in_bWillTransition; }

  CZuPBI* GetContext() const { return m_pCtx; }
  ZuFileParser::AnalysisData* GetAnalysisData() const { return m_pAnalysisData; }

  ZuFileParser::AnalysisData* m_pAnalysisData;
  CZuPBI* m_pCtx;
  ZuUInt32 m_bSourceInitialized : 1;
  ZuUInt32 m_bWaitForBuffering : 1;
  ZuUInt32 m_bPrepareNextSource : 1;
  // Set by media sources: only they have a codec to hand a transition over to.
  ZuUInt32 m_bIsMediaSource : 1;
};

// The base of sources that decode media themselves.
class IZuSoftwareCodec : public CZuVPLSrcNode {
 public:
  explicit IZuSoftwareCodec(CZuPBI* in_pCtx) : CZuVPLSrcNode(in_pCtx) {}
};
