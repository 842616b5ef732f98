// A plug-in library as a third party would build it: the engine's public headers only, its own
// exported list, an in-place effect, an out-of-place effect, a source and a codec. Its effects write
// what they learned from their context into the audio they process, so a host can check every call
// that crossed the library boundary.
#include <new>

#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern "C" {
__attribute__((visibility("default"))) ZU::PluginRegistration* g_pZUPluginList = nullptr;
}

namespace {

const ZuUInt32 kCompany = 64;

template <class T>
T* NewIn(IZuPluginMemAlloc* in_pAllocator) {
  void* p = in_pAllocator->Malloc(sizeof(T), __FILE__, __LINE__);
  return p ? new (p) T() : nullptr;
}

template <class T>
ZURESULT DeleteIn(T* in_p, IZuPluginMemAlloc* in_pAllocator) {
  in_p->~T();
  in_pAllocator->Free(in_p);
  return ZU_Success;
}

// What every plug-in here shares: destruction through its allocator and the information it reports.
template <class TInterface, ZuPluginType T_TYPE, bool T_IN_PLACE>
class PluginBase : public TInterface {
 public:
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override { return DeleteIn(this, in_pAllocator); }
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_info) override {
    out_info.eType = T_TYPE;
    out_info.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
    out_info.bIsInPlace = T_IN_PLACE;
    return ZU_Success;
  }
};

// Halves the signal; the first two samples of channel 0 carry the node ID and the playing ID.
class InPlaceGain : public PluginBase<IZuInPlaceEffectPlugin, ZuPluginTypeEffect, true> {
 public:
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam*,
                ZuAudioFormat&) override {
    m_nodeID = in_pContext->GetAudioNodeID();
    ZU::IZuVoicePluginInfo* pVoice = in_pContext->GetVoiceInfo();
    m_playingID = pVoice ? pVoice->GetPlayingID() : 0;
    m_fGain = 0.5f * in_pContext->GetDownstreamGain();
    return in_pContext->GlobalContext()->GetAllocator() ? ZU_Success : ZU_Fail;
  }
  void Execute(ZuAudioBuffer* io_pBuffer) override {
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c) {
      ZuReal32* p = io_pBuffer->GetChannel(c);
      for (ZuUInt32 i = 0; i < io_pBuffer->uValidFrames; ++i) p[i] *= m_fGain;
    }
    if (io_pBuffer->uValidFrames >= 2) {
      io_pBuffer->GetChannel(0)[0] = (ZuReal32)m_nodeID;
      io_pBuffer->GetChannel(0)[1] = (ZuReal32)m_playingID;
    }
  }
  ZURESULT TimeSkip(ZuUInt32) override { return ZU_DataReady; }

 private:
  ZuUniqueID m_nodeID = 0;
  ZuPlayingID m_playingID = 0;
  ZuReal32 m_fGain = 1.f;
};

// Copies the input from its offset, doubled, and reports the frames it consumed.
class OutOfPlaceDouble : public PluginBase<IZuOutOfPlaceEffectPlugin, ZuPluginTypeEffect, false> {
 public:
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam*,
                ZuAudioFormat&) override {
    return in_pContext->IsSendModeEffect() ? ZU_Fail : ZU_Success;
  }
  void Execute(ZuAudioBuffer* in_pBuffer, ZuUInt32 in_uInOffset, ZuAudioBuffer* out_pBuffer) override {
    ZuUInt32 n = in_pBuffer->uValidFrames > in_uInOffset ? in_pBuffer->uValidFrames - in_uInOffset : 0;
    if (n > out_pBuffer->uMaxFrames) n = out_pBuffer->uMaxFrames;
    for (ZuUInt32 c = 0; c < in_pBuffer->NumChannels() && c < out_pBuffer->NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < n; ++i) out_pBuffer->GetChannel(c)[i] = 2.f * in_pBuffer->GetChannel(c)[in_uInOffset + i];
    out_pBuffer->uValidFrames = (ZuUInt16)n;
    out_pBuffer->eState = ZU_DataReady;
  }
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override {
    io_uFrames /= 2;
    return ZU_DataReady;
  }
};

class Source : public PluginBase<IZuPlugin, ZuPluginTypeSource, true> {};

IZuPlugin* CreateInPlace(IZuPluginMemAlloc* in_pAllocator) { return NewIn<InPlaceGain>(in_pAllocator); }
IZuPlugin* CreateOutOfPlace(IZuPluginMemAlloc* in_pAllocator) { return NewIn<OutOfPlaceDouble>(in_pAllocator); }
IZuPlugin* CreateSource(IZuPluginMemAlloc* in_pAllocator) { return NewIn<Source>(in_pAllocator); }

// The codec's sources are markers: the host can tell which one it was given.
char s_fileSource, s_bankSource;
CZuVPLSrcNode* CreateFileSource(CZuPBI*) { return reinterpret_cast<CZuVPLSrcNode*>(&s_fileSource); }
CZuVPLSrcNode* CreateBankSource(CZuPBI*) { return reinterpret_cast<CZuVPLSrcNode*>(&s_bankSource); }

// Registers one more effect through the context the host hands over.
void OnRegister(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation, void*) {
  in_pContext->RegisterPlugin(ZuPluginTypeEffect, kCompany, 5, CreateOutOfPlace, nullptr);
}

ZU::PluginRegistration s_inPlace(ZuPluginTypeEffect, kCompany, 1, CreateInPlace, nullptr, OnRegister);
ZU::PluginRegistration s_outOfPlace(ZuPluginTypeEffect, kCompany, 2, CreateOutOfPlace, nullptr);
ZU::PluginRegistration s_source(ZuPluginTypeSource, kCompany, 3, CreateSource, nullptr);
const ZuCodecDescriptor kCodec = {CreateFileSource, CreateBankSource, nullptr, nullptr};
ZU::PluginRegistration s_codec(kCompany, 4, kCodec);

}  // namespace
