/*
 * Decodes Vorbis media from one block of memory and keeps its place as a pointer to the next
 * packet, m_pucData. StartStream has to succeed first: it checks the layout, copies the seek
 * table, decodes the setup packet and leaves the pointer on audio. GetBuffer then decodes from the
 * pointer and moves it on by the bytes consumed. Loops and seeks set the pointer and then call
 * Restart, which gives the decoder the frames to drop at the start and the trim for the end. That
 * trim depends on m_uLoopCnt, so the count has to be right before Restart runs.
 */
#include "ZuSrcBankVorbis.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuVorbisCodebookMgr.h"
#include "ZuVorbisDSP.h"
#include "ZuVorbisFormat.h"

using namespace ZuVorbis;

CZuSrcBankVorbis::CZuSrcBankVorbis(CZuPBI* in_pCtx)
    : CZuSrcBaseEx(in_pCtx), m_pucData(nullptr), m_pucDataStart(nullptr), m_pOutputBuffer(nullptr), m_uOutputBufferSize(0) {}

// ReleaseCodebook is handed the whole state, so csi is cleared only after the call. It is null
// when StartStream never got as far as the setup packet, and then there is nothing to release.
CZuSrcBankVorbis::~CZuSrcBankVorbis() {
  FreeDecodingBuffers();
  if (m_VorbisState.pSeekTable) ZU::MemoryMgr::Free(ZuMemID_Processing, m_VorbisState.pSeekTable);
  m_VorbisState.pSeekTable = nullptr;
  if (m_VorbisState.TremorInfo.VorbisDSPState.csi) g_VorbisCodebookMgr.ReleaseCodebook(m_VorbisState);
  m_VorbisState.TremorInfo.VorbisDSPState.csi = nullptr;
}

// Frees what can be built again while the voice is virtual. The seek table stays, because
// VirtualOff walks it to find its place.
void CZuSrcBankVorbis::FreeDecodingBuffers() {
  vorbis_dsp_clear(&m_VorbisState.TremorInfo.VorbisDSPState);
  if (m_pOutputBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutputBuffer);
  m_pOutputBuffer = nullptr;
  m_uOutputBufferSize = 0;
}

// The end trim is picked from m_uLoopCnt at this moment; a caller that changes the count must do
// so before calling.
void CZuSrcBankVorbis::Restart(ZuUInt32 in_uDropBegin) {
  vorbis_dsp_restart(&m_VorbisState.TremorInfo.VorbisDSPState, in_uDropBegin, EndTrim(m_VorbisState.VorbisInfo, m_uLoopCnt));
  m_VorbisState.TremorInfo.ReturnInfo.eDecoderState = PACKET_STREAM;
}

// With a seek point at sample 4096 and a target of 5000, the data pointer goes to that point's
// packet, m_uCurSample becomes 4096 and 904 is returned. The caller must have those 904 frames
// dropped and add them to the position.
ZuUInt32 CZuSrcBankVorbis::WalkSeekTable(ZuUInt32 in_uSample) {
  ZuUInt32 uOffset = 0, uBase = 0;
  FindSeekPoint(m_VorbisState, in_uSample, uOffset, uBase);
  m_pucData = m_pucDataStart + uOffset;
  m_uCurSample = uBase;
  return in_uSample - uBase;
}

void CZuSrcBankVorbis::TakeInstanceRemainder() {
  ZuUInt32 uRemainder = 0;
  if (m_pCtx) {
    // Here m_uSeekPosition holds the remainder that WalkSeekTable returned, stored by the caller,
    // and no longer a seek target. It is zeroed once taken so that it is not applied twice.
    uRemainder = m_pCtx->m_uSeekPosition;
    m_pCtx->m_uSeekPosition = 0;
    m_pCtx->m_bSeekDirty = false;
    m_pCtx->m_bSeekRelativeToDuration = false;
    m_pCtx->m_bSnapSeekToMarker = false;
  }
  m_uCurSample += uRemainder;
  Restart(uRemainder);
}

ZURESULT CZuSrcBankVorbis::StartStream(ZuUInt8* in_pData, ZuUInt32 in_uSize) {
  if (!in_pData) return ZU_Fail;
  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuFileParser::AnalysisDataChunk analysis;
  memset(&analysis, 0, sizeof(analysis));
  ZURESULT eResult = ZuFileParser::Parse(in_pData, in_uSize, info, &m_markers, m_uPCMLoopStart, m_uPCMLoopEnd,
                                         m_uDataSize, m_uDataOffset, &analysis, nullptr, false);
  if (eResult != ZU_Success) return eResult;
  ZuVorbisFormat fmt;
  // The layout is checked before any offset from the format is added to the data pointer below.
  if (ReadVorbisFormat(info, fmt) != ZU_Success || CheckVorbisLayout(fmt.info, m_uDataSize) != ZU_Success)
    return ZU_InvalidFile;
  if (m_pCtx)
    m_pCtx->m_sMediaFormat.SetAll(fmt.nSamplesPerSec, fmt.channelConfig, 32, fmt.nChannels * 4u, ZU_FLOAT,
                                  ZU_NONINTERLEAVED);
  m_uTotalSamples = fmt.dwTotalPCMFrames;
  m_pucDataStart = in_pData + m_uDataOffset;
  m_VorbisState.VorbisInfo = fmt.info;
  m_VorbisState.TremorInfo.channelConfig = fmt.channelConfig;
  m_VorbisState.uSampleRate = fmt.nSamplesPerSec;
  // The loop end is inclusive: 48000 frames without a loop end give 47999. With 0 frames the
  // subtraction wraps, which the test for zero frames below turns into a failure.
  if (m_uPCMLoopEnd == 0) m_uPCMLoopEnd = m_uTotalSamples - 1;
  // The data must reach exactly to the end of the block, and the sum is made in 64 bits so that
  // large sizes cannot wrap into a match.
  if (m_uTotalSamples == 0 || m_uPCMLoopEnd < m_uPCMLoopStart || m_uPCMLoopEnd >= m_uTotalSamples ||
      (ZuUInt64)m_uDataOffset + m_uDataSize != in_uSize)
    return ZU_Fail;
  m_pucData = m_pucDataStart;
  m_uCurSample = 0;
  m_uLoopCnt = InstanceLoopCount();

  const ZuVorbisInfo& vi = m_VorbisState.VorbisInfo;
  if (vi.dwSeekTableSize != 0) {
    // DecodeSeekTable works in place on 4-byte entries, so it gets a copy and the media bytes stay
    // as they are.
    m_VorbisState.pSeekTable =
        static_cast<ZuVorbisSeekTableItem*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, vi.dwSeekTableSize));
    if (!m_VorbisState.pSeekTable) return ZU_InsufficientMemory;
    memcpy(m_VorbisState.pSeekTable, m_pucDataStart, vi.dwSeekTableSize);
    DecodeSeekTable(m_VorbisState.pSeekTable, vi.dwSeekTableSize / 4);
    if (CheckSeekTable(m_VorbisState, m_uDataSize) != ZU_Success) return ZU_InvalidFile;
  }
  m_VorbisState.TremorInfo.ReturnInfo.eDecoderState = INITIALIZED;
  const ZuUInt8* pSetup = m_pucDataStart + vi.dwSeekTableSize;
  // The setup packet starts with its size, low byte first: 0x34 0x12 means 0x1234, or 4660 bytes.
  const ZuUInt32 uSetupSize = (ZuUInt32)pSetup[0] | (ZuUInt32)pSetup[1] << 8;
  // The first audio packet must follow the setup body directly: a 16-byte seek table and a
  // 3000-byte body put it at 16 + 2 + 3000 = 3018.
  if (vi.dwVorbisDataOffset != vi.dwSeekTableSize + 2 + uSetupSize) return ZU_InvalidFile;
  vorbis_dsp_state& vd = m_VorbisState.TremorInfo.VorbisDSPState;
  // A codebook already held is used again; the destructor is what releases it.
  if (!vd.csi) vd.csi = DecodeSetupPacket(m_VorbisState, pSetup + 2, uSetupSize);
  if (!vd.csi || vorbis_dsp_init(&vd, (int)fmt.nChannels) != 0) return ZU_Fail;
  m_pucData = m_pucDataStart + vi.dwVorbisDataOffset;
  m_VorbisState.TremorInfo.ReturnInfo.eDecoderState = PACKET_STREAM;

  eResult = ZU_Success;
  if (m_pCtx && m_pCtx->m_bSeekDirty) {
    const ZuUInt32 uOffset = GetSourceOffset();
    if (uOffset >= m_uTotalSamples)
      eResult = ZU_Fail;
    else
      m_pCtx->m_uSeekPosition = WalkSeekTable(uOffset);
  }
  // Needed without a pending seek too, since the Restart in it sets the trims for the first pass.
  TakeInstanceRemainder();
  return eResult;
}

void CZuSrcBankVorbis::GetBuffer(ZuVPLState& io_state) {
  ZuTremorInfo& ti = m_VorbisState.TremorInfo;
  const ZuVorbisInfo& vi = m_VorbisState.VorbisInfo;
  // On the last pass, count 1, the data runs to its end; on the others it stops at the loop end
  // packet. A count of 0 is never lowered, so it stops there each time.
  const ZuUInt8* pEnd = m_uLoopCnt == 1 ? m_pucDataStart + m_uDataSize
                                        : m_pucDataStart + vi.dwSeekTableSize + vi.dwLoopEndPacketOffset;
  // A position at or past the end gives 0 bytes instead of a wrapped, huge size.
  ti.uInputDataSize = m_pucData < pEnd ? (ZuUInt32)(pEnd - m_pucData) : 0;
  ti.bNoMoreInputPackets = true;
  DecodeVorbis(&ti, vi.uMaxPacketSize, m_pucData, m_pOutputBuffer, m_uOutputBufferSize);
  io_state.result = ti.ReturnInfo.eDecoderStatus;
  if (io_state.result == ZU_Fail) {
    io_state.uValidFrames = 0;
    return;
  }
  m_pucData += ti.ReturnInfo.uInputBytesConsumed;
  const ZuUInt32 uFrames = ti.ReturnInfo.uFramesProduced;
  if (uFrames == 0) {
    // A region whose packets run out before its end was reached cannot play on.
    io_state.uValidFrames = 0;
    io_state.result = ZU_Fail;
    return;
  }
  SubmitBufferAndUpdate(m_pOutputBuffer, (ZuUInt16)uFrames, m_VorbisState.uSampleRate, ti.channelConfig, io_state);
}

ZURESULT CZuSrcBankVorbis::OnLoopComplete(bool in_bEndOfFile) {
  // Lowered before Restart so that the trim fits the pass to come: going from 2 to 1 selects the
  // end of the media, for GetBuffer as well.
  if (m_uLoopCnt > 1) --m_uLoopCnt;
  if (in_bEndOfFile) return ZU_NoMoreData;
  const ZuVorbisInfo& vi = m_VorbisState.VorbisInfo;
  m_pucData = m_pucDataStart + vi.dwSeekTableSize + vi.dwLoopStartPacketOffset;
  // The loop start may lie inside what its packet decodes to; the extra frames before it are
  // dropped.
  Restart(vi.uLoopBeginExtra);
  m_VorbisState.TremorInfo.ReturnInfo.eDecoderStatus = ZU_DataReady;
  return ZU_DataReady;
}

ZURESULT CZuSrcBankVorbis::Seek(ZuUInt32 in_uSample) {
  if (in_uSample >= m_uTotalSamples) {
    Restart(0);
    return ZU_Fail;
  }
  const ZuUInt32 uRemainder = WalkSeekTable(in_uSample);
  // WalkSeekTable left the position at the seek point. The frames from there to the target are
  // dropped by the decoder and never counted by GetBuffer, so the position is set to the target
  // here.
  m_uCurSample = in_uSample;
  Restart(uRemainder);
  return ZU_Success;
}

ZURESULT CZuSrcBankVorbis::ChangeSourcePosition() {
  const ZuUInt32 uOffset = GetSourceOffset();
  ZURESULT eResult = ZU_Success;
  if (uOffset < m_uTotalSamples) {
    const ZuUInt32 uRemainder = WalkSeekTable(uOffset);
    // Passed on through the instance, where TakeInstanceRemainder picks it up.
    if (m_pCtx) m_pCtx->m_uSeekPosition = uRemainder;
  } else {
    eResult = ZU_Fail;
  }
  TakeInstanceRemainder();
  return eResult;
}

ZURESULT CZuSrcBankVorbis::StopLooping() {
  // The pass being played becomes the last one without a restart, so its end trim is exchanged in
  // place.
  m_VorbisState.TremorInfo.VorbisDSPState.state.extra_samples_end = m_VorbisState.VorbisInfo.uLastGranuleExtra;
  return CZuSrcBaseEx::StopLooping();
}

void CZuSrcBankVorbis::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  // With the resume behaviour nothing is freed, which is why VirtualOff can return at once for it.
  if (in_eBehavior != ZuVirtualQueueBehavior_Resume) FreeDecodingBuffers();
}

ZURESULT CZuSrcBankVorbis::VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) {
  if (in_eBehavior == ZuVirtualQueueBehavior_Resume) return ZU_Success;
  ZuTremorInfo& ti = m_VorbisState.TremorInfo;
  if (!ti.VorbisDSPState.csi) return ZU_Fail;
  // The DSP state was cleared by VirtualOn; it is rebuilt from the codebook without decoding the
  // setup packet again.
  if (!ti.VorbisDSPState.work && vorbis_dsp_init(&ti.VorbisDSPState, (int)ti.channelConfig.uNumChannels) != 0)
    return ZU_Fail;
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning) {
    m_pucData = m_pucDataStart + m_VorbisState.VorbisInfo.dwVorbisDataOffset;
    m_uCurSample = 0;
    m_uLoopCnt = InstanceLoopCount();
    Restart(0);
    return ZU_Success;
  }
  if (in_bUseSourceOffset) return ChangeSourcePosition();
  WalkSeekTable(m_uCurSample);
  TakeInstanceRemainder();
  return ZU_Success;
}

void CZuSrcBankVorbis::StopStream() {
  FreeDecodingBuffers();
  if (m_VorbisState.pSeekTable) ZU::MemoryMgr::Free(ZuMemID_Processing, m_VorbisState.pSeekTable);
  m_VorbisState.pSeekTable = nullptr;
  CZuSrcBaseEx::StopStream();
}

// Both pointers keep their distance from the start of the block: 0x100 bytes into the old one
// becomes 0x100 into the new one, which must hold the same bytes. The seek table is a copy of its
// own and needs no change.
ZURESULT CZuSrcBankVorbis::RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) {
  m_pucData = in_pNewMedia + (m_pucData - in_pOldMedia);
  m_pucDataStart = in_pNewMedia + (m_pucDataStart - in_pOldMedia);
  return ZU_Success;
}

ZURESULT CZuVorbisGrainCodec::Init(ZuUInt8* in_pBuffer, ZuUInt32 in_uSize) {
  const ZURESULT eResult = m_Node.StartStream(in_pBuffer, in_uSize);
  if (eResult != ZU_Success) {
    // StartStream can fail after allocating the seek table or the DSP state, so they are freed
    // here.
    m_Node.StopStream();
    return eResult;
  }
  // Looping for ever from the first pass on: its end is the loop end, not the media's.
  m_Node.SetInfiniteLooping();
  m_Node.m_VorbisState.TremorInfo.VorbisDSPState.state.extra_samples_end = m_Node.m_VorbisState.VorbisInfo.uLoopEndExtra;
  return ZU_Success;
}

// The node works on a ZuVPLState, so the fields are copied in before the call and back after it,
// with the result becoming eState.
void CZuVorbisGrainCodec::GetBuffer(ZuAudioBuffer& io_buffer) {
  ZuVPLState state;
  state.pData = io_buffer.pData;
  state.channelConfig = io_buffer.channelConfig;
  state.uMaxFrames = io_buffer.uMaxFrames;
  state.uValidFrames = io_buffer.uValidFrames;
  m_Node.GetBuffer(state);
  io_buffer.pData = state.pData;
  io_buffer.channelConfig = state.channelConfig;
  io_buffer.eState = state.result;
  io_buffer.uMaxFrames = state.uMaxFrames;
  io_buffer.uValidFrames = state.uValidFrames;
}
