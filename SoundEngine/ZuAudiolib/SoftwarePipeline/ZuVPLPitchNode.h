// The pitch node: resamples the source's buffers to the pipeline rate at the voice's pitch. It borrows
// each source buffer until the resampler has used it up and writes one engine-frame output buffer
// from the pipeline buffer cache, starting the voice at its frame offset and skipping what is left
// of a seek that the source could not do to the sample.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"

class CZuPBI;
class CZuVPLSrcCbxNode;
class CZuVPLSrcNode;

class CZuVPLPitchNode : public CZuVPLNode {
 public:
  CZuVPLPitchNode()
      : m_pCbx(nullptr), m_pPBI(nullptr), m_bLast(false), m_bStartPosInfoUpdated(false), m_bPadFrameOffset(false) {}
  ~CZuVPLPitchNode() override { Term(); }

  void ReleaseBuffer() override { ReleaseOutput(); }
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) override;
  ZURESULT Seek() override;
  void PopMarkers(ZuUInt32 in_uCount) override;

  ZURESULT Init(ZuAudioFormat* io_pFormat, CZuPBI* in_pPBI, ZuUInt32 in_uSampleRate);
  void Term();
  void GetBuffer(ZuVPLState& io_state);
  void ConsumeBuffer(ZuVPLState& io_state);
  void ReleaseInputBuffer(ZuPipelineBuffer& io_state);
  void SwitchToNextSrc(CZuVPLSrcNode* in_pNext);
  void PipelineAdded(ZuAudioFormat* in_pFormat);
  void RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia);
  // Gives the planes kept from the last output buffer back to the buffer cache.
  void ReleaseKeptBuffer() {
    if (m_KeptOut.HasData()) m_KeptOut.ReleaseCachedBuffer();
    m_KeptOut.Clear();
  }
  // The release of the output buffer: its planes are kept for the next one.
  void ReleaseOutput() {
    if (m_BufferOut.HasData()) {
      ReleaseKeptBuffer();
      m_KeptOut.pData = m_BufferOut.pData;
      m_KeptOut.channelConfig = m_BufferOut.channelConfig;
      m_KeptOut.uMaxFrames = m_BufferOut.uMaxFrames;
    }
    m_BufferOut.ResetPipelineBuffer();
    m_Pitch.GetState().uOutFrameOffset = 0;
  }

  // The rate the voice plays at now: frame skip / 65536 / sample-rate conversion ratio.
  ZuReal32 GetLastRate() const { return m_Pitch.GetLastRate(); }

  CZuResampler m_Pitch;
  ZuPipelineBuffer m_BufferIn;
  ZuPipelineBuffer m_BufferOut;
  // The planes of the last released output buffer: the next one takes them without a trip through
  // the shared cache. Same channel count and frame size only; given back at Term and when the voice
  // does not run.
  ZuPipelineBufferBase m_KeptOut;
  CZuVPLSrcCbxNode* m_pCbx;
  CZuPBI* m_pPBI;
  bool m_bLast;
  bool m_bStartPosInfoUpdated;
  bool m_bPadFrameOffset;

 private:
  CZuVPLPitchNode(const CZuVPLPitchNode&) = delete;
  CZuVPLPitchNode& operator=(const CZuVPLPitchNode&) = delete;

  // Gives the held input buffer back to the input node and forgets it.
  void DropInput();
  // Planes for m_BufferOut (its channel configuration and frame size set): the kept ones when they fit.
  ZURESULT GetOutputBuffer();
  // Zero-filled silence before the voice's start, on the first output buffer.
  void PadFrameOffset();
  // What is left of the instance's seek: false when the whole input went into it.
  bool SkipPendingSeek();
  static void Empty(ZuPipelineBuffer& io_state);
};
