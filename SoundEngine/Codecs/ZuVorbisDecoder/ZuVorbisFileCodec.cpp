/*
 * Decodes a whole Vorbis file in memory to interleaved 16-bit PCM. DecodeFile parses and checks
 * the container, obtains the shared setup, prepares the DSP state and then calls DecodeVorbis
 * until the expected frames are written or the packets run out. FileDecoder holds everything
 * acquired on the way, so each early return releases it.
 */
#include "ZuVorbisFileCodec.h"

#include <string.h>

#include "SoundEngine/Codecs/Common/ZuPcm16.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuVorbisCodebookMgr.h"
#include "ZuVorbisDSP.h"
#include "ZuVorbisFormat.h"

using namespace ZuVorbis;

namespace {

// The decoder's memory for one medium, given back however the decode ends.
struct FileDecoder {
  ZuVorbisSourceState state;
  float* pOut = nullptr;
  ZuUInt32 uOutSize = 0;
  ~FileDecoder() {
    vorbis_dsp_clear(&state.TremorInfo.VorbisDSPState);
    // csi stays null until a setup has been obtained; only then is there a reference to drop.
    if (state.TremorInfo.VorbisDSPState.csi) g_VorbisCodebookMgr.ReleaseCodebook(state);
    if (pOut) ZU::MemoryMgr::Free(ZuMemID_Processing, pOut);
  }
};

}  // namespace

ZURESULT CZuVorbisFileCodec::DecodeFile(ZuUInt8* out_pDst, ZuUInt32 in_uDstSize, const ZuUInt8* in_pSrc,
                                        ZuUInt32 in_uSrcSize, ZuUInt32& out_uSizeWritten) {
  out_uSizeWritten = 0;
  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  const ZURESULT eParse = ZuFileParser::Parse(in_pSrc, in_uSrcSize, info, nullptr, uLoopStart, uLoopEnd, uDataSize,
                                              uDataOffset, nullptr, nullptr, false);
  if (eParse != ZU_Success) return eParse;
  ZuVorbisFormat fmt;
  if (ReadVorbisFormat(info, fmt) != ZU_Success) return ZU_InvalidFile;
  // Added in 64 bits, since a 32-bit sum could wrap round and pass the test.
  if ((ZuUInt64)uDataOffset + uDataSize > in_uSrcSize || CheckVorbisLayout(fmt.info, uDataSize) != ZU_Success)
    return ZU_InvalidFile;

  FileDecoder dec;
  ZuVorbisSourceState& st = dec.state;
  st.VorbisInfo = fmt.info;
  st.TremorInfo.channelConfig = fmt.channelConfig;
  st.uSampleRate = fmt.nSamplesPerSec;
  st.TremorInfo.ReturnInfo.eDecoderState = INITIALIZED;
  const ZuUInt8* pData = in_pSrc + uDataOffset;
  const ZuUInt8* pSetup = pData + fmt.info.dwSeekTableSize;
  const ZuUInt32 uSetupSize = (ZuUInt32)pSetup[0] | (ZuUInt32)pSetup[1] << 8;
  // The data starts with the seek table, a two-byte setup size and the setup itself; the audio
  // must follow directly. A seek table of 40 bytes and a setup of 3000 put it at 3042.
  if (fmt.info.dwVorbisDataOffset != fmt.info.dwSeekTableSize + 2 + uSetupSize) return ZU_InvalidFile;
  vorbis_dsp_state& vd = st.TremorInfo.VorbisDSPState;
  vd.csi = DecodeSetupPacket(st, pSetup + 2, uSetupSize);
  if (!vd.csi) return ZU_Fail;
  if (vorbis_dsp_init(&vd, (int)fmt.nChannels) != 0) return ZU_Fail;
  st.TremorInfo.ReturnInfo.eDecoderState = PACKET_STREAM;
  // Nothing is skipped at the start; only the surplus frames of the last block are trimmed.
  vorbis_dsp_restart(&vd, 0, fmt.info.uLastGranuleExtra);

  const ZuUInt32 uFrameBytes = fmt.nChannels * 2u;
  ZuUInt64 uTotalBytes = (ZuUInt64)fmt.dwTotalPCMFrames * uFrameBytes;
  // A smaller destination is cut to whole frames: 1003 bytes of stereo, at 4 bytes a frame, become
  // 1000.
  if (uTotalBytes > in_uDstSize) uTotalBytes = in_uDstSize - in_uDstSize % uFrameBytes;
  // The decoder reads packets in place; it copies one that ends within its read-ahead of the end.
  ZuUInt8* pIn = const_cast<ZuUInt8*>(pData) + fmt.info.dwVorbisDataOffset;
  ZuUInt32 uInLeft = uDataSize - fmt.info.dwVorbisDataOffset;
  ZuUInt64 uWritten = 0;
  ZURESULT eResult = ZU_Success;
  ZuTremorReturnInfo& ri = st.TremorInfo.ReturnInfo;
  while (uWritten < uTotalBytes) {
    st.TremorInfo.uInputDataSize = uInLeft;
    // All the input is present from the first call, so the packet that ends it is the last.
    st.TremorInfo.bNoMoreInputPackets = true;
    DecodeVorbis(&st.TremorInfo, fmt.info.uMaxPacketSize, pIn, dec.pOut, dec.uOutSize);
    if (ri.eDecoderStatus == ZU_Fail) {
      eResult = ZU_Fail;
      break;
    }
    const ZuUInt32 uFrames = ri.uFramesProduced;
    if (uFrames == 0 && ri.uInputBytesConsumed == 0) {
      // The packets ran out: short media end here, anything else made no progress.
      if (ri.eDecoderState != END_OF_STREAM && uInLeft != 0) eResult = ZU_Fail;
      break;
    }
    ZuUInt32 uTake = uFrames;
    // The last block may hold more frames than there is room for; the rest is dropped.
    if ((ZuUInt64)uTake * uFrameBytes > uTotalBytes - uWritten) uTake = (ZuUInt32)((uTotalBytes - uWritten) / uFrameBytes);
    // The planes lie uFrames apart even when only uTake frames are written, so both counts are
    // passed.
    ZuWritePcm16(out_pDst + uWritten, dec.pOut, 1, uFrames, uTake, fmt.nChannels, nullptr);
    uWritten += (ZuUInt64)uTake * uFrameBytes;
    pIn += ri.uInputBytesConsumed;
    uInLeft -= ri.uInputBytesConsumed;
    if (ri.eDecoderStatus == ZU_NoMoreData || ri.eDecoderStatus == ZU_NoDataReady) break;
  }
  // Short media leave silence behind them.
  if (uWritten < uTotalBytes) memset(out_pDst + uWritten, 0, (size_t)(uTotalBytes - uWritten));
  // Reports the decoded bytes only, without the silence filled in behind them.
  out_uSizeWritten = (ZuUInt32)uWritten;
  return eResult;
}
