// The source at the head of a voice for every media codec: owns the stream, parses the header,
// creates and drives the codec, keeps position, loops and markers, reports position and buffering,
// and implements seeking, stop-looping, source switching and the virtual-voice behaviours. The
// codec only decodes.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/IZuSrcMediaCodec.h"
#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"

class CZuSrcMedia : public IZuSoftwareCodec {
 public:
  // A header gathered over several stream buffers may grow to this size, no more.
  static const ZuUInt32 kMaxHeaderSize = 1024 * 1024;

  CZuSrcMedia(CZuPBI* in_pCtx, ZuCreateSrcMediaCodecCallback in_pCodecFactory);
  ~CZuSrcMedia() override;

  void ProcessDone(ZuVPLState&) override {}
  void ReleaseBuffer() override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) override;
  ZURESULT Seek() override;
  using CZuVPLSrcNode::Seek;
  ZuReal32 GetPitch() override;
  void PopMarkers(ZuUInt32 in_uCount) override { CZuVPLNode::PopMarkers(in_uCount); }
  ZuChannelMappingFunc GetChannelMappingFunc() override;
  ZURESULT StartStream(ZuUInt8* in_pData, ZuUInt32 in_uSize) override;
  void StopStream() override;
  void GetBuffer(ZuVPLState& io_state) override;
  ZuReal32 GetDuration() const override;
  ZURESULT StopLooping() override;
  bool NotifySlotUnloading(const CZuUsageSlot*) override { return false; }
  bool NotifyMediaUnloading(const ZuUInt8*, bool) override { return false; }
  bool SupportResampling() const override {
    return (m_uCodecAttributes & (ZU_CODEC_ATTR_OWN_RATE | ZU_CODEC_ATTR_RESAMPLES)) ==
           (ZU_CODEC_ATTR_OWN_RATE | ZU_CODEC_ATTR_RESAMPLES);
  }
  ZURESULT PrepareSourceSwitch(CZuVPLSrcNode* in_pNext) override;
  bool SupportMediaRelocation() const override { return true; }
  ZURESULT RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) override {
    return ZU::SrcMedia::Stream::RelocateMedia(&m_StreamState, in_pNewMedia, in_pOldMedia);
  }
  bool MustRelocatePitchInputBufferOnMediaRelocation() override {
    return (m_uCodecAttributes & ZU_CODEC_ATTR_RELOCATE_PITCH_INPUT) != 0;
  }
  bool MustRelocateAnalysisDataOnMediaRelocation() override { return m_pAnalysisData && m_bHeaderFromBank; }
  ZURESULT ChangeSourcePosition() override;
  ZuReal32 GetAnalyzedEnvelope(ZuUInt32 in_uBufferedFrames) override;
  ZuSrcProcessOrder SrcProcessOrder() override { return m_eProcessOrder; }
  bool SrcProcessPoint() override;
  ZURESULT RestartSourcePlugin(ZuUInt32) override { return ZU_PartialSuccess; }
  void PrepareNextBuffer(bool in_bWillTransition) override;

  ZURESULT ParseHeader(ZuUInt8* in_pBuffer, ZuUInt32 in_uSize, ZU::SrcMedia::Header& out_header);
  ZURESULT InitCodec(ZU::SrcMedia::Header& io_header);
  ZURESULT SeekTo(ZuUInt32 in_uFrame, ZuUInt16 in_uLoopCnt);
  void GetSourceOffset(ZuUInt32& out_uFrame, ZuUInt16& out_uLoopCnt);
  // Only for an instance that registered for it: the test is small, the report is not.
  void UpdateBufferingInfo();
  void ReportBufferingInfo();
  void UpdatePositionInfo(ZuUInt32 in_uFrame, ZuReal32 in_fRate);
  IZuSrcMediaCodec::Result PrepareCodecNextBuffer(bool in_bWillTransition);

  IZuSrcMediaCodec* GetCodec() const { return m_pCodec; }

  // What every buffer reads comes first, together: one line fewer per buffer for a voice whose
  // source is cold.
  ZU::SrcMedia::Position::State m_Position;
  // The instance's media channels, kept when the codec sets them there: each buffer reads them here.
  ZuChannelConfig m_channelConfig;
  ZU::SrcMedia::Stream::State m_StreamState;
  IZuSrcMediaCodec* m_pCodec;
  CZuMarkers m_Markers;
  ZuUInt16 m_uCodecAttributes;
  ZuUInt32 m_eOrdering : 3;
  ZuUInt32 m_bHeaderFromBank : 1;
  ZuUInt32 m_bCodecVirtual : 1;
  ZuUInt32 m_bVoiceVirtual : 1;
  ZuUInt32 m_bCodecFailed : 1;
  ZuUInt32 m_bPrepareInPreProcess : 1;
  ZuSrcProcessOrder m_eProcessOrder;
  ZU::SrcMedia::EnvelopeAnalyzer::State m_Envelope;
  ZU::SrcMedia::VirtualVoice::TimeSkipState m_VVState;
  ZuCreateSrcMediaCodecCallback m_pCodecFactory;
  ZuUInt32 m_uExtendedHeaderBufferSize;
  void* m_pExtendedHeaderBuffer;
  ZuUInt32 m_uDataOffset;
  ZuUInt32 m_uAnalysisDataSize;

 private:
  ZU::SrcMedia::Stream::InitParams StreamParams() const;
  ZuUInt16 InstanceLoopCount() const;
  PitchInfo InstancePitch() const;
  void StartVirtualTime();
  void ReleaseCurrentStreamBuffer();
  void FreeHeaderBuffers();
  ZURESULT ReadHeader();
};
