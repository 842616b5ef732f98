// What a media source asks of the codec that decodes its stream: read the format, turn stream bytes
// into sample frames, and tell the source where to stream and seek. Every operation runs on the
// audio thread inside the voice's job.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaHelpers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaStream.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuMonitorError.h"

class CZuVPLSrcNode;

struct PitchInfo {
  ZuReal32 fPitch;  // cents
  ZuPitchShiftType eType;
};

// Codec attribute bits.
#define ZU_CODEC_ATTR_HWVOICE 0x1u
#define ZU_CODEC_ATTR_RELOCATE_PITCH_INPUT 0x2u
#define ZU_CODEC_ATTR_OWN_RATE 0x4u
#define ZU_CODEC_ATTR_RESAMPLES 0x8u
#define ZU_CODEC_ATTR_LOWLATENCY 0x10u

class IZuSrcMediaCodec {
 public:
  struct Result {
    ZURESULT eResult;
    ZU::Monitor::ErrorCode eMonitorError;
    Result(ZURESULT in_eResult = ZU_Success, ZU::Monitor::ErrorCode in_eError = ZU::Monitor::ErrorCode_NoError)
        : eResult(in_eResult), eMonitorError(in_eError) {}
  };
  struct InitialCodecState {
    PitchInfo Pitch;
    ZuUInt16 uLoopCnt;
    CZuVPLSrcNode* pVPLSrc;
  };
  struct BufferInfo {
    ZuAudioBuffer Buffer;
    ZuUInt16 uSrcFrames;  // source frames the buffer covers
  };
  struct SeekInfo {
    ZuUInt32 uPCMOffset;   // frame at which decoding resumes
    ZuUInt32 uSkipLength;  // codec-defined
    ZuUInt32 uFileOffset;  // bytes from the start of the audio data
  };

  virtual ~IZuSrcMediaCodec() {}

  virtual Result Init(const ZU::SrcMedia::Header& in_header, ZU::SrcMedia::CodecInfo& io_info,
                      const InitialCodecState& in_state) = 0;
  virtual Result Warmup(ZU::SrcMedia::Stream::State* io_pStream) = 0;
  virtual void Term() = 0;
  virtual Result PrepareNextBuffer(ZU::SrcMedia::Stream::State* io_pStream, const ZU::SrcMedia::Position::State& in_pos,
                                   const PitchInfo& in_pitch, bool in_bWillTransition) = 0;
  virtual Result GetBuffer(ZU::SrcMedia::Stream::State* io_pStream, ZuUInt16 in_uMaxFrames, BufferInfo& io_buffer) = 0;
  virtual Result ReleaseBuffer(ZU::SrcMedia::Stream::State* io_pStream) = 0;
  virtual void VirtualOn() = 0;
  virtual Result VirtualOff() = 0;
  virtual Result FindClosestFileOffset(ZuUInt32 in_uDesiredFrame, SeekInfo& out_seek) = 0;
  virtual Result Seek(ZU::SrcMedia::Stream::State* io_pStream, const SeekInfo& in_seek, ZuUInt32 in_uFramesToPassEnd,
                      ZuUInt16 in_uLoopCnt) = 0;
  virtual void StopLooping(const ZU::SrcMedia::Position::State& in_pos) = 0;
  virtual Result SwitchToNext(IZuSrcMediaCodec* in_pNext) = 0;
};

typedef IZuSrcMediaCodec* (*ZuCreateSrcMediaCodecCallback)(const ZU::SrcMedia::Header* in_pHeader);
