// The engine's Opus media played through the media source: bare Opus packets whose sizes the seek
// table lists, gathered in place or stitched across stream buffers, decoded by libopus's multistream
// decoder into one float plane per channel. Loop starts and seeks restart the decoder whole packets
// early enough for 80 ms of pre-roll.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/IZuSrcMediaCodec.h"
#include "ZU/SoundEngine/Common/IZuCodec.h"
#include "ZuOpusCommon.h"

struct OpusMSDecoder;

// One packet of a size known beforehand, in place when it lies whole in the stream buffer, else copied
// together across buffers into memory of its own, kept for the next packets that straddle buffers.
class OpusPacketStitcher {
 public:
  OpusPacketStitcher()
      : m_uNextPacketSize(0), m_pPacketData(nullptr), m_pBuffer(nullptr), m_uCapacity(0), m_uGathered(0), m_bStitching(false) {}
  ~OpusPacketStitcher() { Release(); }
  void SetNextPacketSize(ZuUInt32 in_uSize) { m_uNextPacketSize = in_uSize; }
  // ZU_DataReady with the packet; ZU_NoMoreData at the end of the stream before the packet starts;
  // ZU_NoDataReady while data is late; ZU_Fail for a stream that ends inside it.
  ZURESULT GetNextPacket(ZU::SrcMedia::Stream::State* io_pStream);
  const ZuUInt8* Packet() const { return m_pPacketData; }
  ZuUInt32 Size() const { return m_uNextPacketSize; }
  // Forgets the packet in hand; Release also frees the stitching memory.
  void Reset();
  void Release();

 private:
  ZuUInt32 m_uNextPacketSize;
  ZuUInt8* m_pPacketData;
  ZuUInt8* m_pBuffer;
  ZuUInt32 m_uCapacity;
  ZuUInt32 m_uGathered;
  bool m_bStitching;
};

class CZuCodecFemOpus : public IZuSrcMediaCodec {
 public:
  CZuCodecFemOpus();
  ~CZuCodecFemOpus() override { Term(); }

  Result Init(const ZU::SrcMedia::Header& in_header, ZU::SrcMedia::CodecInfo& io_info,
              const InitialCodecState& in_state) override;
  Result Warmup(ZU::SrcMedia::Stream::State*) override { return Result(); }
  void Term() override;
  Result PrepareNextBuffer(ZU::SrcMedia::Stream::State*, const ZU::SrcMedia::Position::State&, const PitchInfo&,
                           bool) override {
    return Result();
  }
  Result GetBuffer(ZU::SrcMedia::Stream::State* io_pStream, ZuUInt16 in_uMaxFrames, BufferInfo& io_buffer) override;
  Result ReleaseBuffer(ZU::SrcMedia::Stream::State*) override { return Result(); }
  void VirtualOn() override;
  Result VirtualOff() override;
  Result FindClosestFileOffset(ZuUInt32 in_uDesiredFrame, SeekInfo& out_seek) override;
  Result Seek(ZU::SrcMedia::Stream::State* io_pStream, const SeekInfo& in_seek, ZuUInt32 in_uFramesToPassEnd,
              ZuUInt16 in_uLoopCnt) override;
  void StopLooping(const ZU::SrcMedia::Position::State& in_pos) override { m_Position.uLoopCnt = in_pos.uLoopCnt; }
  Result SwitchToNext(IZuSrcMediaCodec*) override { return Result(); }

  // One packet: ZU_DataReady with frames, ZU_DataNeeded when all of it was dropped, ZU_NoMoreData
  // after the last packet or the end of the pass, the stream's wait, or a failure.
  Result ProcessPacket(ZU::SrcMedia::Stream::State* io_pStream, BufferInfo& io_buffer);

  // Packet index and samples to drop so that in_uTarget (codec delay included) has 80 ms of pre-roll.
  void PacketForTarget(ZuUInt32 in_uTarget, ZuUInt32& out_uPacket, ZuUInt32& out_uSkip) const;

  ZuUInt16 m_uSamplesPerPacket;
  OpusMSDecoder* m_pOpusDecoder;
  ZuReal32* m_pOutputPlanes;     // samples per packet x channels (mono and stereo decode into it)
  ZuReal32* m_pInterleaved;      // one decoded packet, interleaved, for more than two channels
  ZU::SrcMedia::ConstantFrameSeekTable m_SeekTable;
  ZuUInt32 m_uSampleRate;
  ZuUInt16 m_uCodecDelay;
  ZuUInt32 m_uChannelConfig;
  ZuUInt8 m_uMappingFamily;
  ZuUInt32 m_uLoopStartPacketIndex;
  ZuUInt32 m_uLoopStartSkipSamples;
  ZU::SrcMedia::Position::State m_Position;
  OpusPacketStitcher m_Stitcher;
  ZuUInt32 m_uSkipSamples;
  ZuUInt32 m_uCurPacket;
  ZuUInt32 m_uChannels;
  int m_iStreams;
  int m_iCoupled;

 private:
  Result AllocateResources();
  void FreeResources();
  ZURESULT InitOpusMultistreamDecoder();
};

class CZuFileCodecFemOpus : public IZuFileCodec {
 public:
  // Decodes to the media's total frames or to the end of its packets, whichever comes first, in the
  // streamed codec's channel order; out_uSizeWritten is what was written.
  ZURESULT DecodeFile(ZuUInt8* out_pDst, ZuUInt32 in_uDstSize, const ZuUInt8* in_pSrc, ZuUInt32 in_uSrcSize,
                      ZuUInt32& out_uSizeWritten) override;
};

IZuSrcMediaCodec* CreateCodecFemOpus(const ZU::SrcMedia::Header* in_pHeader);

// Copies decoded channel c of an interleaved block to plane c, samples in_uSkip on (a null source
// writes zeros). Planes are in_uFrames floats long.
void ZuOpusDeinterleave(ZuReal32* out_pPlanes, const ZuReal32* in_pSrc, ZuUInt32 in_uChannels, ZuUInt32 in_uFrames,
                        ZuUInt32 in_uSkip);
