// The ADPCM source over a stream of arbitrary bytes (a stand-in playback instance): start, pulls, a
// seek, stop-looping, a virtual period, stop. The first 8 bytes steer: loop count, actions, seek
// sample, stream buffer size, a bank head's size and the engine frame; the rest is the medium,
// read from memory or as a file.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileADPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "tests/ZuAudiolib/ZuSrcMediaTestStreams.h"

namespace {

// Each run turns the control bytes into settings on a local stream manager, source and playback
// instance, then drives one CZuSrcFileADPCM through them. StartStream is retried while it answers
// ZU_FormatNotReady, and only ZU_Success leads to the pull loop, where each GetBuffer is paired
// with a ReleaseBuffer. Seek, stop-looping and the virtual period come at fixed pulls, so an input
// replays the same way.
const size_t kControl = 8;

// Every frame handed out lies in the source's output buffer.
void CheckBuffer(const ZuVPLState& in_s, const CZuSrcFileADPCM& in_src) {
  // An empty result carries nothing to check, so a null pointer or zero frames passes.
  if (!in_s.pData || in_s.uValidFrames == 0) return;
  if (in_s.pData != in_src.m_pOutBuffer || in_s.uValidFrames > in_src.m_uOutFrames) __builtin_trap();
  // Touch every sample: an overrun of the decode shows under the sanitizer.
  volatile ZuInt16 sink = 0;
  const ZuInt16* p = static_cast<const ZuInt16*>(in_s.pData);
  // The samples are interleaved, so the count is frames times channels, widened to size_t before
  // the multiplication. The volatile sink keeps the reads from being optimised away.
  for (size_t i = 0; i < (size_t)in_s.uValidFrames * in_src.m_uChannels; ++i) sink = (ZuInt16)(sink ^ p[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  return ZU::MemoryMgr::Init(&settings) == ZU_Success ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize <= kControl || in_uSize > 0x100000) return 0;
  const uint8_t loops = in_pData[0] & 3;
  const uint8_t actions = in_pData[1];
  const ZuUInt32 uSeek = (ZuUInt32)in_pData[2] | ((ZuUInt32)in_pData[3] << 8) | ((ZuUInt32)in_pData[4] << 16);
  // Bit 7 switches from fine to coarse steps: 5 gives 6 bytes, 0x80 gives 1 + 128 * 64 = 8193. The
  // leading 1 keeps the size from being zero.
  const ZuUInt32 uBuffer = 1u + (ZuUInt32)in_pData[5] * ((in_pData[5] & 0x80) ? 64u : 1u);
  const bool bFile = (in_pData[6] & 0x80) != 0;
  const size_t uHead = (size_t)(in_pData[6] & 0x7F) * 16;
  ZuAudioLibSettings::g_uNumSamplesPerFrame = 64u * (1u + (in_pData[7] & 15));
  ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
  std::vector<ZuUInt8> media(in_pData + kControl, in_pData + in_uSize);
  // The head repeats the start of the medium and is cut to its length: a request for 2032 bytes of
  // a 100-byte medium yields 100.
  std::vector<ZuUInt8> head(media.begin(), media.begin() + (ptrdiff_t)(uHead < media.size() ? uHead : media.size()));

  ZuTest::FakeStreamMgr mgr;
  mgr.m_uBufferSize = uBuffer;
  CZuSource source;
  source.m_sSrcTypeInfo.dwID = 0x20001;
  CZuVPLSrcCbxNode cbx;
  CZuPBI pbi;
  pbi.m_pSource = &source;
  pbi.m_pCbx = &cbx;
  pbi.m_LoopCount = loops;
  pbi.m_uRegisteredNotif = ZU_Marker;
  pbi.m_bRequiresPreBuffering = (actions & 64) != 0;
  if (bFile) {
    mgr.SetFile(media);
    source.m_sSrcTypeInfo.Type = SrcTypeFile;
    source.m_sSrcTypeInfo.mediaInfo.uFileID = 1;
    source.m_sSrcTypeInfo.bPrefetch = !head.empty();
    pbi.m_mediaRef.pDataPtr = head.empty() ? nullptr : head.data();
    pbi.m_mediaRef.uDataSize = (ZuUInt32)head.size();
  } else {
    source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    pbi.m_mediaRef.pDataPtr = media.data();
    pbi.m_mediaRef.uDataSize = (ZuUInt32)media.size();
  }
  if (actions & 128) {
    pbi.m_bSeekDirty = true;
    pbi.m_uSeekPosition = uSeek;
  }
  {
    CZuSrcFileADPCM src(&pbi);
    ZURESULT r = src.StartStream(nullptr, 0);
    for (int i = 0; i < 4096 && r == ZU_FormatNotReady; ++i) {
      // Pre-buffering is switched off after 65 unready answers, so that it cannot hold back the
      // start for all the remaining tries.
      if (i == 64) pbi.m_bRequiresPreBuffering = false;
      r = src.StartStream(nullptr, 0);
    }
    if (r == ZU_Success) {
      for (int i = 0; i < 256; ++i) {
        ZuVPLState s;
        src.GetBuffer(s);
        // The check has to come before ReleaseBuffer, while the frames are still on loan from the
        // source.
        if (s.result == ZU_DataReady || s.result == ZU_NoMoreData) CheckBuffer(s, src);
        src.ReleaseBuffer();
        cbx.m_PendingMarkers.Clear();
        if (s.result != ZU_DataReady && s.result != ZU_NoDataReady) break;
        if (i == 8 && (actions & 1)) {
          pbi.m_bSeekDirty = true;
          pbi.m_uSeekPosition = uSeek;
          src.ChangeSourcePosition();
        }
        if (i == 16 && (actions & 2)) src.StopLooping();
        if (i == 24 && (actions & 4)) {
          // The shift keeps bits 3 to 7, so the later flags also sway the choice: actions 0x24
          // gives 4 % 3 = 1 and also passes true to VirtualOff through bit 5.
          const ZuVirtualQueueBehavior e = (ZuVirtualQueueBehavior)((actions >> 3) % 3);
          src.VirtualOn(e);
          ZuUInt32 uFrames = 1024;
          if (e == ZuVirtualQueueBehavior_FromElapsedTime) src.TimeSkip(uFrames);
          if (src.VirtualOff(e, (actions & 32) != 0) != ZU_Success) break;
        }
      }
    }
    // This is reached after a failed start too, and the scope then destroys the source before the
    // objects it points to.
    src.StopStream();
  }
  cbx.m_PendingMarkers.Term();
  return 0;
}
