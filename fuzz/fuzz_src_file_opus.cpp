// The Ogg Opus source over a memory stream of arbitrary bytes handed out in buffers whose size comes
// from the input: start, pulls, a seek, stop-looping, a virtual period, stop; then the whole-file
// decoder over the same bytes. The first 8 bytes steer: loop count, actions, seek frame, buffer size,
// gaps; the rest is the medium.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOggOpusFile.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuSrcFileOpus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuAudiolib/ZuSrcMediaTestStreams.h"

namespace {
const size_t kControl = 8;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  return ZU::MemoryMgr::Init(&settings) == ZU_Success ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize <= kControl || in_uSize > 0x200000) return 0;
  const uint8_t loops = in_pData[0] & 3;
  const uint8_t actions = in_pData[1];
  const ZuUInt32 uSeekFrame = (ZuUInt32)in_pData[2] | ((ZuUInt32)in_pData[3] << 8) | ((ZuUInt32)in_pData[4] << 16);
  const ZuUInt32 uBufferSize = 1 + ((ZuUInt32)in_pData[5] | ((ZuUInt32)in_pData[6] << 8));
  std::vector<ZuUInt8> media(in_pData + kControl, in_pData + in_uSize);

  ZuTest::FakeStreamMgr mgr;
  mgr.m_uBufferSize = uBufferSize;
  mgr.m_uFirstBufferSize = uBufferSize < 12 ? 12 : 0;
  mgr.m_nGapEvery = in_pData[7] & 7;
  CZuSource source;
  source.m_sSrcTypeInfo.Type = SrcTypeMemory;
  source.m_sSrcTypeInfo.dwID = 0x10001;
  CZuVPLSrcCbxNode cbx;
  CZuPBI pbi;
  pbi.m_pSource = &source;
  pbi.m_pCbx = &cbx;
  pbi.m_LoopCount = loops;
  pbi.m_mediaRef.pDataPtr = media.data();
  pbi.m_mediaRef.uDataSize = (ZuUInt32)media.size();
  {
    CZuSrcFileOpus src(&pbi);
    ZURESULT eStart = ZU_FormatNotReady;
    for (int i = 0; i < 4096 && eStart == ZU_FormatNotReady; ++i) eStart = src.StartStream(nullptr, 0);
    if (eStart == ZU_Success) {
      for (int i = 0; i < 64; ++i) {
        ZuVPLState s;
        s.uMaxFrames = 1024;
        src.GetBuffer(s);
        src.ReleaseBuffer();
        if (s.result != ZU_DataReady && s.result != ZU_NoDataReady) break;
        if (i == 8 && (actions & 1)) {
          ZuUInt32 uSeeked = 0;
          src.SeekStream(uSeekFrame, uSeeked);
        }
        if (i == 16 && (actions & 2)) src.StopLooping();
        if (i == 24 && (actions & 4)) {
          const ZuVirtualQueueBehavior e = (ZuVirtualQueueBehavior)((actions >> 3) % 3);
          src.VirtualOn(e);
          if (src.VirtualOff(e, (actions & 32) != 0) != ZU_Success) break;
        }
        cbx.m_PendingMarkers.Clear();
      }
    }
    src.StopStream();
  }
  cbx.m_PendingMarkers.Term();
  std::vector<ZuUInt8> dst((size_t)(actions & 0xF) * 64 * 1024);
  CZuOpusFileCodec codec;
  ZuUInt32 uWritten = 0;
  codec.DecodeFile(dst.data(), (ZuUInt32)dst.size(), media.data(), (ZuUInt32)media.size(), uWritten);
  if (uWritten > dst.size()) __builtin_trap();
  return 0;
}
