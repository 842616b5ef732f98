// Stand-in for the pitch node of a voice's chain: it resamples the source to the pipeline rate
// through CZuResampler, pads the first buffer with the instance's frame offset and skips a pending
// seek. Time skips, virtual voices and media relocation are the real node's.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"

class CZuVPLSrcCbxNode;
class CZuVPLSrcNode;

class CZuVPLPitchNode : public CZuVPLNode {
 public:
  explicit CZuVPLPitchNode(CZuVPLSrcCbxNode* in_pCbx)
      : m_pCbx(in_pCbx), m_pPBI(nullptr), m_bLast(false), m_bStartPosInfoUpdated(false), m_bPadFrameOffset(true) {}
  ~CZuVPLPitchNode() override { Term(); }

  void ReleaseBuffer() override;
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

  // The rate the output plays the source at: frame skip / 65536 / rate conversion.
  ZuReal32 GetLastRate() const { return m_Pitch.GetLastRate(); }

  CZuResampler m_Pitch;
  ZuPipelineBuffer m_BufferIn;
  ZuPipelineBuffer m_BufferOut;
  CZuVPLSrcCbxNode* m_pCbx;
  CZuPBI* m_pPBI;
  bool m_bLast;
  bool m_bStartPosInfoUpdated;
  bool m_bPadFrameOffset;

 private:
  void ReleaseInput();
};
