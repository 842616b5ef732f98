// The source of ADPCM media (codec 2), streamed from a file or read from memory through a memory
// stream. Each call decodes whole 64-sample blocks straight from the stream buffer into one engine
// frame of 16-bit interleaved PCM at the file's rate; only a block split between two stream buffers
// is copied. The voice's pitch node converts the rate.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileBase.h"

class CZuSrcFileADPCM : public CZuSrcFileBase {
 public:
  explicit CZuSrcFileADPCM(CZuPBI* in_pCtx);
  ~CZuSrcFileADPCM() override;

  // Null without memory (ZuMemID_Processing).
  static CZuVPLSrcNode* Create(CZuPBI* in_pCtx);

  void GetBuffer(ZuVPLState& io_state) override;
  void StopStream() override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT ParseHeader(ZuUInt8* in_pBuffer) override;
  ZURESULT FindClosestFileOffset(ZuUInt32 in_uDesiredSample, ZuUInt32& out_uSeekedSample,
                                 ZuUInt32& out_uFileOffset) override;
  ZURESULT ChangeSourcePosition() override;

  // Frames one call decodes at most: the engine frame, in whole blocks.
  static ZuUInt32 FramesPerCall();

  ZuUInt32 m_uInputBlockSize;
  ZuUInt8* m_pOutBuffer;
  ZuUInt8* m_pExtraBlock;
  ZuUInt16 m_wExtraSize;
  ZuUInt16 m_uSamplesPerBlock;
  ZuUInt16 m_uFormatTag;
  ZuUInt16 m_uChannels;
  ZuUInt32 m_uOutFrames;  // frames m_pOutBuffer holds
  ZuChannelConfig m_channelConfig;

 private:
  void DecodeBlocks(const ZuUInt8* in_pSrc, ZuUInt32 in_uBlocks, ZuUInt32 in_uFirstFrame);
  // Keeps the bytes left in hand (less than a block) for the next buffer and gives the buffer back.
  bool StashRemainder();
  void FreeBuffers();
};
