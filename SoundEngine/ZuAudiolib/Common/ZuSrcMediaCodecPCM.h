// The codec of uncompressed 16-bit media: hands the stream's bytes out as interleaved frames in
// place, copying only a frame split across two stream buffers, and computes the byte positions of
// streaming, looping and seeking.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/IZuSrcMediaCodec.h"

class CZuSrcMediaCodecPCM : public IZuSrcMediaCodec {
 public:
  CZuSrcMediaCodecPCM() : m_pStitchBuffer(nullptr), m_uNumBytesBuffered(0), m_uSizeToRelease(0), m_uBlockAlign(0) {}
  ~CZuSrcMediaCodecPCM() override { FreeStitchBuffer(); }

  Result Init(const ZU::SrcMedia::Header& in_header, ZU::SrcMedia::CodecInfo& io_info,
              const InitialCodecState& in_state) override;
  Result Warmup(ZU::SrcMedia::Stream::State*) override { return Result(); }
  void Term() override { FreeStitchBuffer(); }
  Result PrepareNextBuffer(ZU::SrcMedia::Stream::State*, const ZU::SrcMedia::Position::State&, const PitchInfo&,
                           bool) override {
    return Result();
  }
  Result GetBuffer(ZU::SrcMedia::Stream::State* io_pStream, ZuUInt16 in_uMaxFrames, BufferInfo& io_buffer) override;
  Result ReleaseBuffer(ZU::SrcMedia::Stream::State* io_pStream) override;
  void VirtualOn() override { FreeStitchBuffer(); }
  Result VirtualOff() override { return Result(); }
  Result FindClosestFileOffset(ZuUInt32 in_uDesiredFrame, SeekInfo& out_seek) override;
  Result Seek(ZU::SrcMedia::Stream::State* io_pStream, const SeekInfo& in_seek, ZuUInt32 in_uFramesToPassEnd,
              ZuUInt16 in_uLoopCnt) override;
  void StopLooping(const ZU::SrcMedia::Position::State&) override {}
  Result SwitchToNext(IZuSrcMediaCodec*) override { return Result(); }

  ZuUInt8* m_pStitchBuffer;
  ZuUInt32 m_uNumBytesBuffered;
  ZuUInt32 m_uSizeToRelease;
  ZuUInt16 m_uBlockAlign;

 private:
  void FreeStitchBuffer();
};

IZuSrcMediaCodec* CreateSrcMediaCodecPCM(const ZU::SrcMedia::Header* in_pHeader);
