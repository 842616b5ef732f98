/*
 * Does the position, loop, envelope, packet and virtual-time arithmetic of media sources on state
 * that the caller owns. Position::State is the shared centre: Init fills it, then Forward moves it
 * by decoded frames, or AdvanceTimeSkip by output frames while no audio is decoded. Both follow
 * the same loop rules: the loop end is inclusive, a count of 1 is the last pass and runs to the
 * end of the file, and a count of 0 loops without end. StartTimeSkip must copy the position before
 * AdvanceTimeSkip is used.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaHelpers.h"

#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"

namespace ZU {
namespace SrcMedia {

void Position::Init(State* io_pState, const Header& in_header, const CodecInfo& in_info, ZuUInt16 in_uLoopCnt) {
  io_pState->uSourceSampleRate = in_info.uSourceSampleRate;
  io_pState->uTotalSamples = in_info.uTotalSamples;
  io_pState->uPCMLoopStart = in_header.uPCMLoopStart;
  io_pState->uPCMLoopEnd = in_header.uPCMLoopEnd;
  io_pState->uCurSample = 0;
  io_pState->uLoopCnt = in_uLoopCnt;
}

// Returns 0 for endless looping as well as for an unknown rate. Earlier passes add the loop length
// and the last adds the whole file: a fully looped 48000-frame file at 48000 Hz with count 3 gives
// 96000 + 48000 frames, or 3000 ms.
ZuReal32 Position::Duration(const State* in_pState, ZuUInt16 in_uLoopCnt) {
  if (in_uLoopCnt == 0 || in_pState->uSourceSampleRate == 0) return 0.f;
  const ZuReal32 fLoopLength = (ZuReal32)in_pState->uPCMLoopEnd - (ZuReal32)in_pState->uPCMLoopStart + 1.f;
  const ZuReal32 fFrames = fLoopLength * (ZuReal32)(in_uLoopCnt - 1) + (ZuReal32)in_pState->uTotalSamples;
  return fFrames * 1000.f / (ZuReal32)in_pState->uSourceSampleRate;
}

ZuBufferPosInformation Position::PositionInformation(const State* in_pState, ZuReal32 in_fLastRate) {
  ZuBufferPosInformation info;
  info.uStartPos = in_pState->uCurSample;
  info.fLastRate = in_fLastRate;
  info.uFileEnd = in_pState->uTotalSamples;
  info.uSampleRate = in_pState->uSourceSampleRate;
  return info;
}

ZURESULT Position::Forward(State* io_pState, ZuUInt32 in_uFrames, bool& out_bLooped) {
  io_pState->uCurSample += in_uFrames;
  out_bLooped = false;
  // The last pass ignores the loop end so that the tail after it is heard. The end is reported
  // even when in_uFrames is 0.
  if (io_pState->uLoopCnt == 1) {
    if (io_pState->uCurSample >= io_pState->uTotalSamples) return ZU_NoMoreData;
    return in_uFrames ? ZU_DataReady : ZU_NoDataReady;
  }
  if (io_pState->uCurSample > io_pState->uPCMLoopEnd) {
    // Overshoot past the loop end is not carried over; the next pass starts exactly at the loop
    // start.
    io_pState->uCurSample = io_pState->uPCMLoopStart;
    if (io_pState->uLoopCnt > 1) --io_pState->uLoopCnt;
    out_bLooped = true;
  }
  return in_uFrames ? ZU_DataReady : ZU_NoDataReady;
}

// Folds an offset counted across repeated passes back into the file. With loop 100 to 199 and
// count 3, offset 350 has 2 passes behind it and becomes frame 150 with 1 loop remaining.
ZuUInt32 AbsoluteToRelativeSourceOffset(ZuUInt32 in_uAbsolute, ZuUInt32 in_uLoopStart, ZuUInt32 in_uLoopEnd,
                                        ZuUInt16 in_uLoopCnt, ZuUInt16& out_uRemainingLoops) {
  out_uRemainingLoops = in_uLoopCnt;
  if (in_uLoopStart < in_uLoopEnd && in_uAbsolute > in_uLoopEnd && in_uLoopCnt != 1) {
    const ZuUInt32 uLoopLength = in_uLoopEnd - in_uLoopStart + 1;
    const ZuUInt32 uPasses = (in_uAbsolute - in_uLoopStart) / uLoopLength;
    // The loops are used up, so the offset lies in the tail. In the same loop, 450 loses 2 loop
    // lengths and becomes 250, beyond the loop end.
    if (in_uLoopCnt != 0 && uPasses >= in_uLoopCnt) {
      out_uRemainingLoops = 1;
      return in_uAbsolute - (ZuUInt32)(in_uLoopCnt - 1) * uLoopLength;
    }
    if (in_uLoopCnt != 0) out_uRemainingLoops = (ZuUInt16)(in_uLoopCnt - uPasses);
    return in_uAbsolute - uPasses * uLoopLength;
  }
  return in_uAbsolute;
}

namespace {

// The points of a "zud " body, read through the parser's bounded readers.
struct EnvelopeView {
  const void* pBody;
  ZuUInt32 uSize;
  ZuUInt32 uNumPoints;
  ZuReal32 fPeak;

  EnvelopeView(const void* in_pAnalysis, ZuUInt32 in_uSize) : pBody(in_pAnalysis), uSize(in_uSize) {
    ZuFileParser::AnalysisData head;
    const bool bOk = ZuFileParser::ReadAnalysisData(in_pAnalysis, in_uSize, head);
    // An unreadable header counts as zero points, which makes GetEnvelope return 0 before it reads
    // a point.
    uNumPoints = bOk ? head.uNumEnvelopePoints : 0;
    fPeak = head.fEnvelopePeak;
  }
  ZuFileParser::EnvelopePoint Point(ZuUInt32 in_i) const {
    ZuFileParser::EnvelopePoint pt;
    ZuFileParser::ReadEnvelopePoint(pBody, uSize, in_i, pt);
    return pt;
  }
  ZuUInt32 PointPos(ZuUInt32 in_i) const { return Point(in_i).uPosition; }
  ZuReal32 PointAtt(ZuUInt32 in_i) const { return (ZuReal32)Point(in_i).uAttenuation; }
};

}  // namespace

// Interpolates between the two points around the frame and negates the sum of peak and
// attenuation. With peak 3 and points 1000:10 and 2000:20, frame 1500 gives -18. The index found
// is kept, so steady playback resumes its search there instead of at the first point.
ZuReal32 EnvelopeAnalyzer::GetEnvelope(State* io_pState, const void* in_pAnalysis, ZuUInt32 in_uSize,
                                       ZuUInt32 in_uFrame) {
  if (!in_pAnalysis) return 0.f;
  const EnvelopeView env(in_pAnalysis, in_uSize);
  if (env.uNumPoints == 0) return 0.f;
  const ZuUInt32 uLast = env.uNumPoints - 1;
  if (in_uFrame < env.PointPos(0)) {
    io_pState->uLastEnvelopePtIdx = 0;
    return -(env.fPeak + env.PointAtt(0));
  }
  ZuUInt32 i = io_pState->uLastEnvelopePtIdx;
  // The stored index may come from a longer envelope.
  if (i > uLast) i = 0;
  bool bRestarted = i == 0;
  for (;;) {
    for (; i < uLast; ++i) {
      const ZuFileParser::EnvelopePoint pt = env.Point(i);
      const ZuFileParser::EnvelopePoint next = env.Point(i + 1);
      if (pt.uPosition <= in_uFrame && in_uFrame < next.uPosition) {
        const ZuReal32 t = (ZuReal32)(in_uFrame - pt.uPosition) / (ZuReal32)(next.uPosition - pt.uPosition);
        const ZuReal32 a = (ZuReal32)pt.uAttenuation;
        io_pState->uLastEnvelopePtIdx = i;
        return -(env.fPeak + a + ((ZuReal32)next.uAttenuation - a) * t);
      }
    }
    // Finding no segment means the frame is past the last point or playback jumped back, as at a
    // loop. The second case gets one more scan from point 0; bRestarted ends the search after it.
    if (in_uFrame >= env.PointPos(uLast) || bRestarted) {
      io_pState->uLastEnvelopePtIdx = uLast;
      return -(env.fPeak + env.PointAtt(uLast));
    }
    i = 0;
    bRestarted = true;
  }
}

// Last and target ratio start equal, so there is no ramp until the target changes. A 24000 Hz
// source on a 48000 Hz pipeline starts at 0.5.
void ResamplingRamp::Init(State* io_pState, ZuUInt32 in_uSourceSampleRate) {
  const ZuReal32 fRatio = (ZuReal32)in_uSourceSampleRate / (ZuReal32)ZuAudioLibSettings::g_pipelineCoreFrequency;
  io_pState->fSampleRateConvertRatio = fRatio;
  io_pState->fLastRatio = fRatio;
  io_pState->fTargetRatio = fRatio;
}

ZURESULT ConstantFrameSeekTable::Init(ZuUInt32 in_uEntries, const void* in_pSeekData, ZuUInt16 in_uSamplesPerPacket) {
  // Frees an earlier table, and leaves length 0 if the allocation below fails, so lookups then
  // return 0.
  Term();
  if (in_uEntries) {
    m_pSeekTable = static_cast<ZuUInt16*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, (size_t)in_uEntries * 2));
    if (!m_pSeekTable) return ZU_InsufficientMemory;
    ZuReadCursor c(in_pSeekData, (ZuUInt32)((ZuUInt64)in_uEntries * 2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : in_uEntries * 2));
    for (ZuUInt32 i = 0; i < in_uEntries; ++i) m_pSeekTable[i] = c.U16();
  }
  m_uSeekTableLength = in_uEntries;
  m_uSamplesPerPacket = in_uSamplesPerPacket;
  return ZU_Success;
}

void ConstantFrameSeekTable::Term() {
  if (m_pSeekTable) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pSeekTable);
  m_pSeekTable = nullptr;
  m_uSeekTableLength = 0;
}

ZuUInt32 ConstantFrameSeekTable::GetPacketSize(ZuUInt32 in_uIndex) const {
  return in_uIndex < m_uSeekTableLength ? (ZuUInt32)m_pSeekTable[in_uIndex] : 0;
}

// Adds up the sizes of the packets before the index, so the cost grows with it. For sizes 300, 280
// and 310, index 2 gives 580; an index past the table gives the total, 890.
ZuUInt32 ConstantFrameSeekTable::GetPacketDataOffsetFromIndex(ZuUInt32 in_uIndex) const {
  ZuUInt32 uOffset = 0;
  const ZuUInt32 uEnd = in_uIndex < m_uSeekTableLength ? in_uIndex : m_uSeekTableLength;
  for (ZuUInt32 i = 0; i < uEnd; ++i) uOffset += m_pSeekTable[i];
  return uOffset;
}

ZuUInt32 ConstantFrameSeekTable::GetPacketDataOffset(ZuUInt32 in_uFrame) const {
  // Also guards the division below against a packet length of 0.
  if (m_uSamplesPerPacket == 0 || in_uFrame < m_uSamplesPerPacket) return 0;
  return GetPacketDataOffsetFromIndex(in_uFrame / m_uSamplesPerPacket);
}

// Must be called again after the position is changed elsewhere, since AdvanceTimeSkip continues
// from fSrcPos, not from uCurSample.
void VirtualVoice::StartTimeSkip(TimeSkipState* io_pState, const Position::State& in_position,
                                 ZuUInt32 in_uOutputSampleRate) {
  io_pState->fSrcPos = (ZuReal64)in_position.uCurSample;
  io_pState->fConversionRatio =
      in_uOutputSampleRate ? (ZuReal64)in_position.uSourceSampleRate / (ZuReal64)in_uOutputSampleRate : 1.0;
}

VirtualVoice::TimeSkipResult VirtualVoice::AdvanceTimeSkip(TimeSkipState* io_pState, ZuUInt32 in_uOutputFrames,
                                                           Position::State* io_pPosition) {
  TimeSkipResult res;
  const ZuUInt32 uOld = io_pPosition->uCurSample;
  // The fraction is kept between calls to prevent drift. At a ratio of 0.91875, 512 output frames
  // lead to 470.4 and then 940.8, seen as frames 470 and 940.
  ZuReal64 fNew = io_pState->fSrcPos + io_pState->fConversionRatio * (ZuReal64)in_uOutputFrames;
  // Limited before the cast, because converting an out-of-range double to an integer is undefined.
  const ZuUInt32 uWhole = fNew >= 4294967295.0 ? 0xFFFFFFFFu : fNew <= 0.0 ? 0u : (ZuUInt32)fNew;
  res.uSrcFramesAdvanced = uWhole > uOld ? uWhole - uOld : 0;
  res.uOutputFramesAdvanced = in_uOutputFrames;

  const ZuUInt32 uEnd = io_pPosition->PassEnd();
  const bool bClamped = uWhole > uEnd;
  const ZuUInt32 uCur = bClamped ? uEnd : uWhole;
  io_pPosition->uCurSample = uCur;
  res.eResult = uCur == uOld ? ZU_NoDataReady : ZU_DataReady;
  // Reports just the output time that fitted into this pass. From frame 900 with pass end 1000 and
  // ratio 0.5, a request for 512 is cut to 100 source and 200 output frames.
  if (bClamped) {
    res.uSrcFramesAdvanced = uCur > uOld ? uCur - uOld : 0;
    res.uOutputFramesAdvanced =
        io_pState->fConversionRatio > 0.0 ? (ZuUInt32)((ZuReal64)res.uSrcFramesAdvanced / io_pState->fConversionRatio) : 0;
  }
  if (io_pPosition->uLoopCnt == 1) {
    if (uCur >= io_pPosition->uTotalSamples) res.eResult = ZU_NoMoreData;
  } else if (uCur > io_pPosition->uPCMLoopEnd) {
    io_pPosition->uCurSample = io_pPosition->uPCMLoopStart;
    if (io_pPosition->uLoopCnt > 1) --io_pPosition->uLoopCnt;
    // Without this the saved position would stay past the loop end and undo the wrap on the next
    // call.
    fNew = (ZuReal64)io_pPosition->uPCMLoopStart;
  }
  io_pState->fSrcPos = fNew;
  return res;
}

}  // namespace SrcMedia
}  // namespace ZU
