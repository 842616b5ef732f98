/*
 * Plays ADPCM media by decoding whole blocks into 16-bit interleaved PCM, one pull at a time.
 * ParseHeader checks the format and turns the data size and loop points into matching byte and
 * sample ranges, which GetBuffer then relies on while it takes stream buffers from the base class.
 * A block cut by the end of a stream buffer is gathered in m_pExtraBlock, with m_wExtraSize
 * counting the bytes held. Whatever moves the stream elsewhere must reset that count, or bytes
 * from two places would be decoded as one block.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileADPCM.h"

#include <new>
#include <string.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuADPCMCodec.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

const ZuUInt32 kBlockSamples = CZuADPCMCodec::kSamplesPerBlock;

}  // namespace

CZuSrcFileADPCM::CZuSrcFileADPCM(CZuPBI* in_pCtx)
    : CZuSrcFileBase(in_pCtx),
      m_uInputBlockSize(0),
      m_pOutBuffer(nullptr),
      m_pExtraBlock(nullptr),
      m_wExtraSize(0),
      m_uSamplesPerBlock((ZuUInt16)kBlockSamples),
      m_uFormatTag(0),
      m_uChannels(0),
      m_uOutFrames(0),
      m_channelConfig() {
  m_bIsMediaSource = true;
}

CZuSrcFileADPCM::~CZuSrcFileADPCM() { FreeBuffers(); }

CZuVPLSrcNode* CZuSrcFileADPCM::Create(CZuPBI* in_pCtx) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcFileADPCM));
  return p ? ::new (p) CZuSrcFileADPCM(in_pCtx) : nullptr;
}

void CZuSrcFileADPCM::FreeBuffers() {
  if (m_pOutBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutBuffer);
  if (m_pExtraBlock) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pExtraBlock);
  m_pOutBuffer = nullptr;
  m_pExtraBlock = nullptr;
  m_uOutFrames = 0;
  m_wExtraSize = 0;
}

// Rounds the engine frame down to whole blocks of 64, with one block as the minimum: 500 gives 7
// blocks or 448 frames, 40 gives 64. The cap 0xFFC0 is 65472 or 1023 blocks, the largest whole
// number of blocks that fits the 16-bit count GetBuffer passes on.
ZuUInt32 CZuSrcFileADPCM::FramesPerCall() {
  const ZuUInt32 uFrame = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  const ZuUInt32 uBlocks = uFrame / kBlockSamples;
  const ZuUInt32 uFrames = (uBlocks ? uBlocks : 1) * kBlockSamples;
  return uFrames > 0xFFC0u ? 0xFFC0u : uFrames;
}

// Reads m_ulSizeLeft bytes at in_pBuffer, so the caller sets that field first. It may run again on
// a longer copy of the same header, hence the analysis data and markers of an earlier try are
// dropped at the start. ZU_FormatNotReady asks for more bytes.
ZURESULT CZuSrcFileADPCM::ParseHeader(ZuUInt8* in_pBuffer) {
  ForgetAnalysisData();
  m_markers.Free();
  if (!m_pStream || !m_pCtx) return ZU_Fail;
  // Fewer bytes than the RIFF head cannot be told from a bad file yet.
  if (m_ulSizeLeft < 12) return ZU_FormatNotReady;

  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  ZuFileParser::AnalysisDataChunk analysis = {0, nullptr};
  ZURESULT eResult = ZuFileParser::Parse(in_pBuffer, m_ulSizeLeft, info, &m_markers, uLoopStart, uLoopEnd, uDataSize,
                                         uDataOffset, &analysis, nullptr, false);
  // A header larger than the bytes in hand is no error yet: GatherHeader adds stream buffers and
  // parses again.
  if (eResult == ZU_AudioFileHeaderTooLarge) return ZU_FormatNotReady;
  if (eResult != ZU_Success) return eResult;

  const ZuFileParser::WaveFormatExtensible& fmt = info.format;
  if (fmt.wFormatTag != ZuFileParser::FormatTag_ADPCM && fmt.wFormatTag != ZuFileParser::FormatTag_ADPCMFem)
    return ZU_InvalidFile;
  ZuFileParser::WaveFormatEx ex;
  ex.wFormatTag = fmt.wFormatTag;
  ex.nChannels = fmt.nChannels;
  ex.nSamplesPerSec = fmt.nSamplesPerSec;
  ex.nAvgBytesPerSec = fmt.nAvgBytesPerSec;
  ex.nBlockAlign = fmt.nBlockAlign;
  ex.wBitsPerSample = fmt.wBitsPerSample;
  ex.cbSize = fmt.cbSize;
  const bool bValid = fmt.wFormatTag == ZuFileParser::FormatTag_ADPCM ? CZuADPCMCodec::IsValidImaAdpcmFormat(ex)
                                                                      : PtADPCM::IsValidPtAdpcmFormat(ex);
  // Sub-blocks are read at 36 bytes per channel within a block, and the pipeline expects the
  // configuration's channels: any other layout would read past the block.
  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(info.uChannelConfig);
  if (!bValid || fmt.nSamplesPerSec == 0 || cfg.uNumChannels != fmt.nChannels) return ZU_InvalidFile;

  m_uFormatTag = fmt.wFormatTag;
  m_uChannels = fmt.nChannels;
  m_channelConfig = cfg;
  m_pCtx->m_sMediaFormat.SetAll(fmt.nSamplesPerSec, cfg, 16, 2u * fmt.nChannels, ZU_INT, ZU_INTERLEAVED);
  eResult = StoreAnalysisData(analysis);
  if (eResult != ZU_Success) return eResult;

  const ZuUInt32 uAlign = fmt.nBlockAlign;
  m_uSamplesPerBlock = (ZuUInt16)kBlockSamples;
  m_uInputBlockSize = uAlign;
  // A partial last block is never decoded: the data ends with the last whole block.
  const ZuUInt64 uBlocks = uDataSize / uAlign;
  // 64 bits are needed because a mono block of 36 bytes yields 64 samples: the total can pass 32
  // bits while the byte size still fits.
  const ZuUInt64 uTotal = uBlocks * kBlockSamples;
  const ZuUInt64 uDataEnd = (ZuUInt64)uDataOffset + uBlocks * uAlign;
  if (uTotal > 0xFFFFFFFFull || uDataEnd > 0xFFFFFFFFull) return ZU_InvalidFile;
  m_uDataOffset = uDataOffset;
  m_uDataSize = (ZuUInt32)(uBlocks * uAlign);
  m_uTotalSamples = (ZuUInt32)uTotal;

  if (uLoopEnd != 0 && m_uLoopCnt != 1) {
    if (uLoopEnd < uLoopStart) return ZU_InvalidFile;
    // Loop points off block boundaries widen to whole blocks.
    const ZuUInt64 uStartBlock = uLoopStart / kBlockSamples;
    // The file's loop end is inclusive, hence the added block. A loop from 100 to 1000 becomes
    // blocks 1 to 15, so the PCM region is 64 to 1023; with 36-byte blocks its bytes run from 36
    // up to, not including, 576 past the data offset.
    const ZuUInt64 uEndBlock = (ZuUInt64)uLoopEnd / kBlockSamples + 1;
    const ZuUInt64 uStartByte = uDataOffset + uAlign * uStartBlock;
    const ZuUInt64 uEndByte = uDataOffset + uAlign * uEndBlock;
    if (uStartByte > uDataEnd || uEndByte > uDataEnd) return ZU_InvalidFile;
    m_ulLoopStart = (ZuUInt32)uStartByte;
    m_ulLoopEnd = (ZuUInt32)uEndByte;
    m_uPCMLoopStart = (ZuUInt32)(uStartBlock * kBlockSamples);
    m_uPCMLoopEnd = (ZuUInt32)(uEndBlock * kBlockSamples - 1);
  } else {
    m_ulLoopStart = uDataOffset;
    m_ulLoopEnd = (ZuUInt32)uDataEnd;
    m_uPCMLoopStart = 0;
    // Without a whole block the subtraction wraps to 0xFFFFFFFF, which the range test below
    // refuses.
    m_uPCMLoopEnd = m_uTotalSamples - 1;
  }
  if (m_uPCMLoopStart >= m_uPCMLoopEnd || m_uPCMLoopStart > m_uTotalSamples || m_uPCMLoopEnd >= m_uTotalSamples)
    return ZU_Fail;

  ZuAutoStmHeuristics h;
  m_pStream->GetHeuristics(h);
  // Bytes per millisecond, as a block lasts 64 frames: 36-byte blocks at 48000 Hz need 36 * 48000
  // / 64000 = 27. ReportBuffering divides by this to get a time.
  h.fThroughput = (ZuReal32)((ZuReal64)uAlign * fmt.nSamplesPerSec / 64000.0);
  if (m_uLoopCnt != 1) {
    h.uLoopStart = m_ulLoopStart;
    h.uLoopEnd = m_ulLoopEnd;
  }
  h.priority = InstancePriority();
  m_pStream->SetHeuristics(h);
  return m_pStream->SetMinimalBufferSize(uAlign);
}

ZURESULT CZuSrcFileADPCM::FindClosestFileOffset(ZuUInt32 in_uDesiredSample, ZuUInt32& out_uSeekedSample,
                                                ZuUInt32& out_uFileOffset) {
  // Rounds down to the block that holds the sample: 200 is in block 3, so the seek lands on 192
  // and the caller keeps the other 8 as frames to skip.
  const ZuUInt32 uBlock = in_uDesiredSample / kBlockSamples;
  const ZuUInt64 uOffset = (ZuUInt64)m_uDataOffset + (ZuUInt64)uBlock * m_uInputBlockSize;
  if (uOffset > 0xFFFFFFFFull) return ZU_Fail;
  out_uSeekedSample = uBlock * kBlockSamples;
  out_uFileOffset = (ZuUInt32)uOffset;
  return ZU_Success;
}

// The channels of a block lie one after the other as sub-blocks, while the output is interleaved.
// Each channel is therefore decoded on its own, from its sub-block into every m_uChannels-th
// sample. The caller makes sure the output has room.
void CZuSrcFileADPCM::DecodeBlocks(const ZuUInt8* in_pSrc, ZuUInt32 in_uBlocks, ZuUInt32 in_uFirstFrame) {
  ZuInt16* pOut = reinterpret_cast<ZuInt16*>(m_pOutBuffer) + (ZuUInt64)in_uFirstFrame * m_uChannels;
  for (ZuUInt32 c = 0; c < m_uChannels; ++c) {
    const ZuUInt8* pSub = in_pSrc + CZuADPCMCodec::kSubBlockSize * c;
    if (m_uFormatTag == ZuFileParser::FormatTag_ADPCM)
      CZuADPCMCodec::Decode(pSub, reinterpret_cast<ZuUInt8*>(pOut + c), in_uBlocks, m_uInputBlockSize, m_uChannels);
    else
      PtADPCM::DecodeBlocks(pOut + c, pSub, in_uBlocks * kBlockSamples, m_uInputBlockSize, m_uChannels);
  }
}

bool CZuSrcFileADPCM::StashRemainder() {
  if (m_ulSizeLeft > 0) {
    // One block of room is enough: callers come here with less than a block in hand, counting the
    // bytes already kept.
    if (!m_pExtraBlock) m_pExtraBlock = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, m_uInputBlockSize));
    if (!m_pExtraBlock) return false;
    memcpy(m_pExtraBlock + m_wExtraSize, m_pNextAddress, m_ulSizeLeft);
    m_wExtraSize = (ZuUInt16)(m_wExtraSize + m_ulSizeLeft);
    m_uCurFileOffset += m_ulSizeLeft;
  }
  ReleaseCurrentBuffer();
  return true;
}

// Fills the output from as many stream buffers as it takes, up to the buffer's room or the end of
// the pass. Each round of the loop decodes straight from the stream, completes a split block or
// fetches the next buffer. If a fetch fails after some frames were decoded, those go out first and
// the next call tries again.
void CZuSrcFileADPCM::GetBuffer(ZuVPLState& io_state) {
  io_state.uValidFrames = 0;
  ZURESULT eResult = IsPrebufferingReady();
  if (eResult != ZU_DataReady || m_uInputBlockSize == 0) {
    io_state.result = eResult == ZU_DataReady ? ZU_Fail : eResult;
    return;
  }
  if (!m_pOutBuffer) {
    const ZuUInt32 uFrames = FramesPerCall();
    m_pOutBuffer = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, (size_t)uFrames * 2 * m_uChannels, 16));
    if (!m_pOutBuffer) {
      io_state.result = ZU_Fail;
      return;
    }
    m_uOutFrames = uFrames;
  }
  // The buffer's room, whatever the frame size became since.
  const ZuUInt32 uRoom = m_uOutFrames;
  // A call stops at the end of the pass: the next one starts the loop or ends the voice.
  const ZuUInt32 uPassEnd = m_uLoopCnt != 1 ? m_uPCMLoopEnd + 1 : m_uTotalSamples;
  const ZuUInt32 uToPassEnd = uPassEnd > m_uCurSample ? uPassEnd - m_uCurSample : 0;
  // With room for 1024 frames, the pass end at 1536 and the position at 1024, the limit is 512
  // frames or 8 blocks.
  const ZuUInt32 uLimit = (uToPassEnd < uRoom ? uToPassEnd : uRoom) / kBlockSamples * kBlockSamples;

  const ZuUInt32 uAlign = m_uInputBlockSize;
  ZuUInt32 uProduced = 0;
  while (uProduced < uLimit) {
    // Direct decoding waits until no split block is pending, since the bytes in hand begin with
    // the rest of that block.
    if (m_wExtraSize == 0 && m_ulSizeLeft >= uAlign) {
      ZuUInt32 uBlocks = m_ulSizeLeft / uAlign;
      const ZuUInt32 uFit = (uLimit - uProduced) / kBlockSamples;
      if (uBlocks > uFit) uBlocks = uFit;
      DecodeBlocks(m_pNextAddress, uBlocks, uProduced);
      m_pNextAddress += uBlocks * uAlign;
      m_ulSizeLeft -= uBlocks * uAlign;
      m_uCurFileOffset += uBlocks * uAlign;
      uProduced += uBlocks * kBlockSamples;
      continue;
    }
    if (m_wExtraSize > 0 && m_ulSizeLeft > 0) {
      // The split block is completed from the buffer in hand.
      const ZuUInt32 uNeed = uAlign - m_wExtraSize;
      // With 72-byte blocks and 50 bytes kept, 22 complete the block. A smaller buffer is taken
      // whole and the block stays open for the next one.
      const ZuUInt32 uTake = uNeed < m_ulSizeLeft ? uNeed : m_ulSizeLeft;
      memcpy(m_pExtraBlock + m_wExtraSize, m_pNextAddress, uTake);
      m_wExtraSize = (ZuUInt16)(m_wExtraSize + uTake);
      m_pNextAddress += uTake;
      m_ulSizeLeft -= uTake;
      m_uCurFileOffset += uTake;
      if (m_wExtraSize == uAlign) {
        DecodeBlocks(m_pExtraBlock, 1, uProduced);
        m_wExtraSize = 0;
        uProduced += kBlockSamples;
      }
      continue;
    }
    // Less than a block in hand: keep it and take the next buffer.
    if (!StashRemainder()) {
      io_state.result = ZU_Fail;
      return;
    }
    eResult = FetchStreamBuffer();
    if (eResult != ZU_DataReady) {
      if (uProduced > 0) break;
      io_state.result = eResult;
      return;
    }
  }
  // A remainder smaller than a block is kept now, so the stream gets its buffer back without
  // waiting for the next call.
  if (m_pNextAddress && (ZuUInt32)m_wExtraSize + m_ulSizeLeft < uAlign && !StashRemainder()) {
    io_state.result = ZU_Fail;
    return;
  }
  SubmitBufferAndUpdate(m_pOutBuffer, (ZuUInt16)uProduced, m_pCtx->m_sMediaFormat.uSampleRate, m_channelConfig, io_state);
}

ZURESULT CZuSrcFileADPCM::ChangeSourcePosition() {
  // The kept bytes belong to the old position and would be joined to bytes from the new one.
  m_wExtraSize = 0;
  return CZuSrcFileBase::ChangeSourcePosition();
}

void CZuSrcFileADPCM::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  CZuSrcFileBase::VirtualOn(in_eBehavior);
  // VirtualOff seeks in these two modes, so a half-read block is void. With Resume the stream goes
  // on where it stopped and still delivers the rest of the block.
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning || in_eBehavior == ZuVirtualQueueBehavior_FromElapsedTime)
    m_wExtraSize = 0;
}

void CZuSrcFileADPCM::StopStream() {
  FreeBuffers();
  CZuSrcFileBase::StopStream();
}
