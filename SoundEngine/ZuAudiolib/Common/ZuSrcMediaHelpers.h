// Plain-state helpers that a media source and its codecs share: the parsed header and what a codec
// reports of it, frame position and loops, a virtual voice's time, the analysed envelope, seek
// tables of fixed-size packets, the resampling ratio and the folding of positions into the loop.
// Free functions over records their caller owns; no global state.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"

namespace ZU {
namespace SrcMedia {

enum ChannelOrdering {
  ChannelOrdering_Auto = 0,      // pipeline order already
  ChannelOrdering_Pipeline = 1,
  ChannelOrdering_Wave = 2,
  ChannelOrdering_Vorbis = 3,
};

// What the parse of a media header gave. Pointers are into the header bytes; the format is decoded
// and FormatInfo.uChannelConfig is the configuration to play (the media bytes are never rewritten).
struct Header {
  ZuFileParser::FormatInfo FormatInfo;
  ZuUInt32 uDataSize;
  ZuUInt32 uDataOffset;
  ZuUInt32 uPCMLoopStart;
  ZuUInt32 uPCMLoopEnd;
  ZuFileParser::AnalysisDataChunk AnalysisData;
  ZuFileParser::SeekInfo SeekInfo;
};

struct CodecInfo {
  ZuAudioFormat format;
  ChannelOrdering eOrdering;
  ZuUInt32 uSourceSampleRate;
  ZuUInt32 uTotalSamples;
  ZuUInt32 uMinimalBufferSize;
  ZuAutoStmHeuristics heuristics;
  ZuUInt16 uAttributes;
};

namespace Position {

struct State {
  ZuUInt32 uSourceSampleRate;
  ZuUInt32 uCurSample;
  ZuUInt32 uTotalSamples;
  ZuUInt32 uPCMLoopStart;
  ZuUInt32 uPCMLoopEnd;  // inclusive
  ZuUInt16 uLoopCnt;     // 1 once, 0 forever

  // Where the current pass ends (exclusive).
  ZuUInt32 PassEnd() const { return uLoopCnt == 1 ? uTotalSamples : uPCMLoopEnd + 1; }
};

void Init(State* io_pState, const Header& in_header, const CodecInfo& in_info, ZuUInt16 in_uLoopCnt);
// Milliseconds with in_uLoopCnt passes; 0 for an infinite count.
ZuReal32 Duration(const State* in_pState, ZuUInt16 in_uLoopCnt);
ZuBufferPosInformation PositionInformation(const State* in_pState, ZuReal32 in_fLastRate);
ZURESULT Forward(State* io_pState, ZuUInt32 in_uFrames, bool& out_bLooped);

}  // namespace Position

// A position counted through the loops, as a position in the file and the passes left.
ZuUInt32 AbsoluteToRelativeSourceOffset(ZuUInt32 in_uAbsolute, ZuUInt32 in_uLoopStart, ZuUInt32 in_uLoopEnd,
                                        ZuUInt16 in_uLoopCnt, ZuUInt16& out_uRemainingLoops);

namespace EnvelopeAnalyzer {

struct State {
  ZuUInt32 uLastEnvelopePtIdx;
};

// The envelope in dB at in_uFrame from the "zud " body (in_pAnalysis, in_uSize bytes); 0 without
// points. A frame before the first point reads the first point.
ZuReal32 GetEnvelope(State* io_pState, const void* in_pAnalysis, ZuUInt32 in_uSize, ZuUInt32 in_uFrame);

}  // namespace EnvelopeAnalyzer

namespace ResamplingRamp {

struct State {
  ZuReal32 fSampleRateConvertRatio;
  ZuReal32 fLastRatio;
  ZuReal32 fTargetRatio;
};

void Init(State* io_pState, ZuUInt32 in_uSourceSampleRate);

}  // namespace ResamplingRamp

class ConstantFrameSeekTable {
 public:
  ConstantFrameSeekTable() : m_uSeekTableLength(0), m_pSeekTable(nullptr), m_uSamplesPerPacket(0) {}
  ~ConstantFrameSeekTable() { Term(); }

  // Copies in_uEntries little-endian u16 packet sizes from in_pSeekData.
  ZURESULT Init(ZuUInt32 in_uEntries, const void* in_pSeekData, ZuUInt16 in_uSamplesPerPacket);
  void Term();
  ZuUInt32 GetPacketSize(ZuUInt32 in_uIndex) const;
  ZuUInt32 GetPacketDataOffset(ZuUInt32 in_uFrame) const;
  ZuUInt32 GetPacketDataOffsetFromIndex(ZuUInt32 in_uIndex) const;

  ZuUInt32 m_uSeekTableLength;
  ZuUInt16* m_pSeekTable;
  ZuUInt16 m_uSamplesPerPacket;

 private:
  ConstantFrameSeekTable(const ConstantFrameSeekTable&) = delete;
  ConstantFrameSeekTable& operator=(const ConstantFrameSeekTable&) = delete;
};

namespace VirtualVoice {

struct TimeSkipState {
  ZuReal64 fSrcPos;
  ZuReal64 fConversionRatio;
};

struct TimeSkipResult {
  ZURESULT eResult;
  ZuUInt32 uSrcFramesAdvanced;
  ZuUInt32 uOutputFramesAdvanced;
};

void StartTimeSkip(TimeSkipState* io_pState, const Position::State& in_position, ZuUInt32 in_uOutputSampleRate);
TimeSkipResult AdvanceTimeSkip(TimeSkipState* io_pState, ZuUInt32 in_uOutputFrames, Position::State* io_pPosition);

}  // namespace VirtualVoice

}  // namespace SrcMedia
}  // namespace ZU
