// A source plug-in for host tests: it writes a ramp (channel c of frame n is c x 1000 + n, n counted
// from the start of the sound), takes the format, results and duration a test scripts, and records
// what the host asked of it. One script and one record for the process: tests run one source at a
// time.
#pragma once

#include <functional>
#include <new>
#include <vector>

#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuTest {

struct SourceScript {
  ZuUInt32 uSampleRate = 0;   // 0: keep the host's
  ZuUInt32 uChannels = 0;     // 0: keep the host's
  bool bZeroChannels = false;  // leave no channel in the format
  ZuUInt32 uTotalFrames = 0;  // 0: no end
  ZuReal32 fDurationMs = 1000.f;
  ZuReal32 fEnvelope = 1.f;
  bool bOwnTimeSkip = false;  // else TimeSkip answers ZU_NotImplemented
  ZURESULT eInit = ZU_Success;
  ZURESULT eReset = ZU_Success;
  ZURESULT eSeek = ZU_Success;
  ZuPluginType eType = ZuPluginTypeSource;
  // Set: the plug-in takes a marker notification service at Init and calls this with it at every
  // Execute (with the buffer's maximum frames) and every own time skip (with the skipped frames).
  std::function<void(ZU::IZuPluginServiceMarkers::IZuMarkerNotificationService*, ZuUInt32)> submitMarkers;
};

struct SourceRecord {
  ZU::IZuSourcePluginContext* pContext = nullptr;
  IZuPluginParam* pParams = nullptr;
  ZuAudioFormat proposed{};
  unsigned uLive = 0, uInits = 0, uResets = 0, uExecutes = 0, uTerms = 0, uStopLoopings = 0;
  std::vector<ZuUInt32> seeks;
  std::vector<ZuUInt32> timeSkips;
  std::vector<void*> buffers;  // pData of each Execute
  std::vector<ZuUInt8> media0;  // the plug-in data of its medium 0 at Init
  bool bMarkerService = false;  // the marker service was handed out at Init
};

inline SourceScript& Script() {
  static SourceScript s;
  return s;
}
inline SourceRecord& Record() {
  static SourceRecord r;
  return r;
}
inline void ResetSource() {
  Script() = SourceScript();
  Record() = SourceRecord();
}

// The sample the ramp holds for channel c at frame n.
inline ZuReal32 RampSample(ZuUInt32 in_uChannel, ZuUInt32 in_uFrame) {
  return (ZuReal32)(in_uChannel * 1000u + in_uFrame);
}

class RampSource : public IZuSourcePlugin {
 public:
  RampSource() { ++Record().uLive; }
  ~RampSource() override { --Record().uLive; }

  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    ++Record().uTerms;
    if (m_pMarkers) m_pMarkerService->TerminateMarkerNotificationService(m_pMarkers);
    IZuPlugin* pSelf = this;
    pSelf->~IZuPlugin();
    in_pAllocator->Free(pSelf);
    return ZU_Success;
  }
  ZURESULT Reset() override {
    ++Record().uResets;
    m_uPos = 0;
    return Script().eReset;
  }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_info) override {
    out_info.eType = Script().eType;
    out_info.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
    out_info.bIsInPlace = false;
    return ZU_Success;
  }
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_format) override {
    SourceRecord& r = Record();
    ++r.uInits;
    r.pContext = in_pContext;
    r.pParams = in_pParams;
    r.proposed = io_format;
    ZuUInt8* pMedia = nullptr;
    ZuUInt32 uMedia = 0;
    in_pContext->GetPluginMedia(0, pMedia, uMedia);
    r.media0.assign(pMedia, pMedia + uMedia);
    const SourceScript& s = Script();
    if (s.submitMarkers && !m_pMarkers) {
      m_pMarkerService = static_cast<ZU::IZuPluginServiceMarkers*>(
          in_pContext->GlobalContext()->GetPluginService(PluginServiceType_Markers));
      if (m_pMarkerService) m_pMarkers = m_pMarkerService->CreateMarkerNotificationService(in_pContext);
      r.bMarkerService = m_pMarkers != nullptr;
    }
    if (s.uSampleRate) io_format.uSampleRate = s.uSampleRate;
    if (s.uChannels)
      io_format.channelConfig =
          s.uChannels == 2 ? ZU::ChannelConfig::Make(2, 1, 0x3) : ZU::ChannelConfig::Make(s.uChannels, 0, 0);
    if (s.bZeroChannels) io_format.channelConfig = ZuChannelConfig();
    return s.eInit;
  }
  ZuReal32 GetDuration() const override { return Script().fDurationMs; }
  ZuReal32 GetEnvelope() const override { return Script().fEnvelope; }
  ZURESULT StopLooping() override {
    ++Record().uStopLoopings;
    return ZU_Success;
  }
  ZURESULT Seek(ZuUInt32 in_uPosition) override {
    Record().seeks.push_back(in_uPosition);
    m_uPos = in_uPosition;
    return Script().eSeek;
  }
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override {
    Record().timeSkips.push_back(io_uFrames);
    if (!Script().bOwnTimeSkip) return ZU_NotImplemented;
    if (m_pMarkers) Script().submitMarkers(m_pMarkers, io_uFrames);
    m_uPos += io_uFrames;
    return ZU_DataReady;
  }
  void Execute(ZuAudioBuffer* io_pBuffer) override {
    SourceRecord& r = Record();
    ++r.uExecutes;
    r.buffers.push_back(io_pBuffer->pData);
    if (m_pMarkers) Script().submitMarkers(m_pMarkers, io_pBuffer->uMaxFrames);
    const ZuUInt32 uTotal = Script().uTotalFrames;
    ZuUInt32 n = io_pBuffer->uMaxFrames;
    if (uTotal) n = m_uPos >= uTotal ? 0 : (uTotal - m_uPos < n ? uTotal - m_uPos : n);
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < n; ++i) io_pBuffer->GetChannel(c)[i] = RampSample(c, m_uPos + i);
    m_uPos += n;
    io_pBuffer->uValidFrames = (ZuUInt16)n;
    io_pBuffer->eState = uTotal && m_uPos >= uTotal ? ZU_NoMoreData : ZU_DataReady;
  }

  ZuUInt32 m_uPos = 0;
  ZU::IZuPluginServiceMarkers* m_pMarkerService = nullptr;
  ZU::IZuPluginServiceMarkers::IZuMarkerNotificationService* m_pMarkers = nullptr;
};

inline IZuPlugin* CreateRampSource(IZuPluginMemAlloc* in_pAllocator) {
  void* p = in_pAllocator->Malloc(sizeof(RampSource), __FILE__, __LINE__);
  return p ? ::new (p) RampSource() : nullptr;
}

}  // namespace ZuTest
