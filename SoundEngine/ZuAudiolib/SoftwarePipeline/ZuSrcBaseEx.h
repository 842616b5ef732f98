// The base of sources that decode a media file themselves: the play position in source samples,
// the loop region and the passes left, the media's markers and analysed envelope. A derived source
// decodes; this base turns its blocks into pipeline buffers, keeps time for a virtual voice and
// turns seek requests into source offsets.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"

class CZuSrcBaseEx : public IZuSoftwareCodec {
 public:
  explicit CZuSrcBaseEx(CZuPBI* in_pCtx);
  ~CZuSrcBaseEx() override {}

  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  ZURESULT Seek() override;
  using CZuVPLSrcNode::Seek;
  void StopStream() override { m_markers.Free(); }
  ZuReal32 GetDuration() const override;
  ZURESULT StopLooping() override {
    m_uLoopCnt = 1;
    return ZU_Success;
  }
  ZuReal32 GetAnalyzedEnvelope(ZuUInt32 in_uBufferedFrames) override;

  virtual void SetInfiniteLooping() { m_uLoopCnt = 0; }
  virtual ZuUInt32 GetSourceSampleRate() const { return m_pCtx ? m_pCtx->m_sMediaFormat.uSampleRate : 0; }
  // A pass ended: a finite count above 1 goes down. ZU_NoMoreData at the end of the file.
  virtual ZURESULT OnLoopComplete(bool in_bEndOfFile);

  // Hands in_uFrames decoded frames to the pull as io_state, with their markers and position, and
  // moves the position on, wrapping at the loop end while looping. 0 frames: ZU_NoDataReady.
  ZURESULT SubmitBufferAndUpdate(void* in_pData, ZuUInt16 in_uFrames, ZuUInt32 in_uSampleRate,
                                 ZuChannelConfig in_channelConfig, ZuVPLState& io_state);
  // The end-of-pass check alone, on the current position.
  ZURESULT HandleLoopingOrEndOfFile();
  void SaveMarkersForBuffer(ZuPipelineBuffer& io_buffer, ZuUInt32 in_uStart, ZuUInt32 in_uFrames);
  void NotifyRelevantMarkers(ZuUInt32 in_uStart, ZuUInt32 in_uEnd);
  void TimeSkipMarkersAndPosition(ZuUInt32 in_uCurrent, ZuUInt32 in_uSkipped, ZuUInt32 in_uFileEnd);
  void UpdatePositionInfo(ZuReal32 in_fRate, ZuUInt32 in_uStart, ZuUInt32 in_uFileEnd);
  // Where the instance's pending seek lands, in source samples; sets the passes left to match.
  ZuUInt32 GetSourceOffset();
  void AbsoluteToRelativeSourceOffset(ZuUInt32 in_uAbsolute, ZuUInt32& out_uRelative, ZuUInt16& out_uRemainingLoops) const;
  ZuReal32 GetDurationNoLoop() const;
  ZURESULT HardwareVoiceUpdate(ZuUInt32 in_uNextSample, ZuReal32 in_fRate);
  void ForceVirtualize() {
    if (m_pCtx) m_pCtx->VirtualizeForInterruption();
  }
  void ForceDevirtualize() {
    if (m_pCtx) m_pCtx->DevirtualizeForInterruption();
  }

  ZuUInt32 m_uTotalSamples;
  ZuUInt32 m_uCurSample;
  ZuUInt32 m_uDataSize;
  ZuUInt32 m_uDataOffset;
  ZuUInt32 m_uPCMLoopStart;
  ZuUInt32 m_uPCMLoopEnd;  // inclusive
  CZuMarkers m_markers;
  ZuUInt32 m_uLastEnvelopePtIdx;
  ZuUInt32 m_uAnalysisDataSize;  // bytes at m_pAnalysisData, which are read only within them
  ZuUInt16 m_uLoopCnt;           // passes left: 0 forever, 1 the last

 protected:
  ZuUInt16 InstanceLoopCount() const;
  ZuReal32 DurationWithLoops(ZuUInt16 in_uLoopCnt) const;
  // Folds a position counted through the loops with in_uLoopCnt passes into the loop region.
  ZuUInt32 FoldIntoLoop(ZuUInt32 in_uAbsolute, ZuUInt16 in_uLoopCnt, ZuUInt16& out_uRemaining) const;
};
