// One media-source fuzz run over a codec: a voice source over a memory stream of arbitrary bytes handed
// out in buffers whose size comes from the input: start, pulls, a seek, stop-looping, a virtual period,
// stop. The first 8 bytes steer: loop count, actions, seek frame, buffer size; the rest is the medium.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuAudiolib/ZuSrcMediaTestStreams.h"

constexpr size_t kFuzzSrcMediaControl = 8;

inline int FuzzSrcMediaInit() {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  return ZU::MemoryMgr::Init(&settings) == ZU_Success ? 0 : 1;
}

inline int FuzzSrcMedia(const uint8_t* in_pData, size_t in_uSize, ZuCreateSrcMediaCodecCallback in_pfnCodec) {
  if (in_uSize <= kFuzzSrcMediaControl || in_uSize > 0x200000) return 0;
  const uint8_t loops = in_pData[0] & 3;
  const uint8_t actions = in_pData[1];
  const ZuUInt32 uSeekFrame = (ZuUInt32)in_pData[2] | ((ZuUInt32)in_pData[3] << 8) | ((ZuUInt32)in_pData[4] << 16);
  const ZuUInt32 uBufferSize = 1 + ((ZuUInt32)in_pData[5] | ((ZuUInt32)in_pData[6] << 8));
  std::vector<ZuUInt8> media(in_pData + kFuzzSrcMediaControl, in_pData + in_uSize);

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
    CZuSrcMedia src(&pbi, in_pfnCodec);
    ZURESULT eStart = ZU_FormatNotReady;
    for (int i = 0; i < 4096 && eStart == ZU_FormatNotReady; ++i) eStart = src.StartStream(nullptr, 0);
    if (eStart == ZU_Success) {
      for (int i = 0; i < 64; ++i) {
        ZuVPLState s;
        s.uMaxFrames = 1024;
        src.GetBuffer(s);
        src.ReleaseBuffer();
        if (s.result != ZU_DataReady && s.result != ZU_NoDataReady) break;
        if (i == 8 && (actions & 1)) src.SeekTo(uSeekFrame, loops);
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
  return 0;
}
