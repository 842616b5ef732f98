// The engine's Vorbis media played through the media source: packets fetched from the stream (in
// place, or stitched when they cross a buffer boundary), decoded into one float plane per channel,
// with restarts at loop and seek points that trim the frames the positions call for.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/IZuSrcMediaCodec.h"
#include "ZuVorbisSourceState.h"

class CZuSrcMediaCodecVorbis : public IZuSrcMediaCodec {
 public:
  CZuSrcMediaCodecVorbis();
  ~CZuSrcMediaCodecVorbis() override { Term(); }

  Result Init(const ZU::SrcMedia::Header& in_header, ZU::SrcMedia::CodecInfo& io_info,
              const InitialCodecState& in_state) override;
  Result Warmup(ZU::SrcMedia::Stream::State* io_pStream) override;
  void Term() override;
  Result PrepareNextBuffer(ZU::SrcMedia::Stream::State*, const ZU::SrcMedia::Position::State&, const PitchInfo&,
                           bool) override {
    return Result();
  }
  Result GetBuffer(ZU::SrcMedia::Stream::State* io_pStream, ZuUInt16 in_uMaxFrames, BufferInfo& io_buffer) override;
  Result ReleaseBuffer(ZU::SrcMedia::Stream::State*) override {
    m_VorbisState.TremorInfo.ReturnInfo.uFramesProduced = 0;
    return Result();
  }
  void VirtualOn() override;
  Result VirtualOff() override;
  Result FindClosestFileOffset(ZuUInt32 in_uDesiredFrame, SeekInfo& out_seek) override;
  Result Seek(ZU::SrcMedia::Stream::State* io_pStream, const SeekInfo& in_seek, ZuUInt32 in_uFramesToPassEnd,
              ZuUInt16 in_uLoopCnt) override;
  void StopLooping(const ZU::SrcMedia::Position::State& in_pos) override;
  Result SwitchToNext(IZuSrcMediaCodec*) override { return Result(); }

  ZuVorbis::ZuVorbisSourceState m_VorbisState;
  ZuUInt8* m_pOggPacketData;
  ZuUInt32 m_uPacketDataGathered;
  ZuUInt32 m_uPacketHeaderGathered;
  ZuReal32* m_pOutputBuffer;
  ZuUInt32 m_uOutputBufferSize;
  ZuUInt32 m_uTotalFrames;
  ZuUInt16 m_uLoopCnt;
  bool m_bStitching;

 private:
  // The next size-prefixed packet of at most in_uMaxBody body bytes: ZU_DataReady, ZU_NoMoreData at
  // the stream's end, ZU_NoDataReady while data is late, ZU_Fail for a larger body.
  ZURESULT GetNextPacket(ZU::SrcMedia::Stream::State* io_pStream, ZuUInt32 in_uMaxBody);
  ZURESULT StartStitching(ZuUInt32 in_uSize);
  void FreeStitchBuffer();
  void Restart(ZuUInt32 in_uDropBegin);
  ZuUInt32 m_uDataSize;  // the data chunk's body size, for the seek table's check
};

IZuSrcMediaCodec* CreateVorbisCodec(const ZU::SrcMedia::Header* in_pHeader);
