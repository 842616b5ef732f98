// A PCM voice source over a memory stream of arbitrary bytes (with a stand-in playback instance):
// start, pulls whose max frames come from the input, a seek, stop-looping, a virtual period, stop.
// The first 8 bytes steer: loop count, actions, seek frame, max frames; the rest is the medium.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaCodecPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

const size_t kControl = 8;

// Every frame handed out must lie within the medium or be the one stitched frame.
void CheckBuffer(const ZuVPLState& in_s, const std::vector<ZuUInt8>& in_media, const CZuSrcMedia& in_src) {
  if (!in_s.pData || in_s.uValidFrames == 0) return;
  const ZuUInt8* p = static_cast<const ZuUInt8*>(in_s.pData);
  const CZuSrcMediaCodecPCM* pCodec = static_cast<const CZuSrcMediaCodecPCM*>(in_src.GetCodec());
  const ZuUInt64 uBytes = (ZuUInt64)in_s.uValidFrames * pCodec->m_uBlockAlign;
  if (p == pCodec->m_pStitchBuffer && in_s.uValidFrames == 1) return;
  if (p < in_media.data() || (ZuUInt64)(p - in_media.data()) + uBytes > in_media.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  ZuStreamMgrSettings stm;
  ZU::StreamMgr::GetDefaultSettings(stm);
  return ZU::StreamMgr::Create(stm) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize <= kControl || in_uSize > 0x200000) return 0;
  const uint8_t loops = in_pData[0] & 3;
  const uint8_t actions = in_pData[1];
  const ZuUInt32 uSeekFrame = (ZuUInt32)in_pData[2] | ((ZuUInt32)in_pData[3] << 8) | ((ZuUInt32)in_pData[4] << 16);
  std::vector<ZuUInt8> media(in_pData + kControl, in_pData + in_uSize);

  CZuSource source;
  source.m_sSrcTypeInfo.Type = SrcTypeMemory;
  source.m_sSrcTypeInfo.dwID = 0x10001;
  CZuVPLSrcCbxNode cbx;
  CZuPBI pbi;
  pbi.m_pSource = &source;
  pbi.m_pCbx = &cbx;
  pbi.m_LoopCount = loops;
  pbi.m_uRegisteredNotif = ZU_Marker;
  pbi.m_mediaRef.pDataPtr = media.data();
  pbi.m_mediaRef.uDataSize = (ZuUInt32)media.size();
  {
    CZuSrcMedia src(&pbi, CreateSrcMediaCodecPCM);
    if (src.StartStream(nullptr, 0) == ZU_Success) {
      for (int i = 0; i < 64; ++i) {
        ZuVPLState s;
        s.uMaxFrames = (ZuUInt16)(1 + in_pData[5 + i % 3] * 8);
        src.GetBuffer(s);
        if (s.result == ZU_DataReady || s.result == ZU_NoMoreData) CheckBuffer(s, media, src);
        src.ReleaseBuffer();
        if (s.result != ZU_DataReady && s.result != ZU_NoDataReady) break;
        if (i == 8 && (actions & 1)) src.SeekTo(uSeekFrame, loops);
        if (i == 16 && (actions & 2)) src.StopLooping();
        if (i == 24 && (actions & 4)) {
          const ZuVirtualQueueBehavior e = (ZuVirtualQueueBehavior)((actions >> 3) % 3);
          src.VirtualOn(e);
          ZuUInt32 uFrames = 1024;
          if (e == ZuVirtualQueueBehavior_FromElapsedTime) src.TimeSkip(uFrames);
          if (src.VirtualOff(e, (actions & 32) != 0) != ZU_Success) break;
        }
        cbx.m_PendingMarkers.Clear();
      }
    }
    src.StopStream();
  }
  return 0;
}
