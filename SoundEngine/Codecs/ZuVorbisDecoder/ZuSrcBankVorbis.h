// Vorbis media held whole in memory, decoded straight from its bytes: no stream and no stitching.
// Loops jump back to the loop start packet, seeks restart at the seek point before the target and drop
// the frames up to it. The grain codec plays one without a playback instance, looping for ever.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcBaseEx.h"
#include "ZU/SoundEngine/Common/IZuCodec.h"
#include "ZuVorbisSourceState.h"

class CZuSrcBankVorbis : public CZuSrcBaseEx {
 public:
  explicit CZuSrcBankVorbis(CZuPBI* in_pCtx);
  ~CZuSrcBankVorbis() override;

  void ReleaseBuffer() override { m_VorbisState.TremorInfo.ReturnInfo.uFramesProduced = 0; }
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) override;
  ZURESULT StartStream(ZuUInt8* in_pData, ZuUInt32 in_uSize) override;
  void StopStream() override;
  void GetBuffer(ZuVPLState& io_state) override;
  ZURESULT Seek(ZuUInt32 in_uSample) override;
  using CZuSrcBaseEx::Seek;
  ZURESULT StopLooping() override;
  bool SupportMediaRelocation() const override { return true; }
  ZURESULT RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) override;
  ZURESULT ChangeSourcePosition() override;
  ZURESULT OnLoopComplete(bool in_bEndOfFile) override;

  ZuVorbis::ZuVorbisSourceState m_VorbisState;
  ZuUInt8* m_pucData;
  ZuUInt8* m_pucDataStart;
  ZuReal32* m_pOutputBuffer;
  ZuUInt32 m_uOutputBufferSize;

 private:
  // The seek point at or before in_uSample becomes the data position and the current sample;
  // the frames from it to the sample are returned.
  ZuUInt32 WalkSeekTable(ZuUInt32 in_uSample);
  void Restart(ZuUInt32 in_uDropBegin);
  // The instance's seek remainder goes into the position and the restart; its seek flags are cleared.
  void TakeInstanceRemainder();
  void FreeDecodingBuffers();
};

class CZuVorbisGrainCodec : public IZuGrainCodec {
 public:
  CZuVorbisGrainCodec() : m_Node(nullptr) {}
  ZURESULT Init(ZuUInt8* in_pBuffer, ZuUInt32 in_uSize) override;
  void GetBuffer(ZuAudioBuffer& io_buffer) override;
  void ReleaseBuffer() override { m_Node.ReleaseBuffer(); }
  ZURESULT SeekTo(ZuUInt32 in_uSample) override { return m_Node.Seek(in_uSample); }
  void Term() override { m_Node.Term(CtxDestroyReasonFinished); }

  CZuSrcBankVorbis m_Node;
};
