/*
 * Implements the service interfaces that plug-ins call, mostly as thin adapters over the mixer,
 * the random generator, attenuation curves, object priorities, hash tables, the 3D audio mixer and
 * marker notification. Each getter at the end returns one shared instance, and the services
 * themselves hold no data. What lasts between calls lives in the objects a service creates: a 3D
 * mixer or a marker service, both built in ZuMemID_ProcessingPlugin memory. Such an object has to
 * go back through the matching destroy or terminate call, which runs its destructor and returns
 * the memory to the same pool.
 */
#include "ZU/SoundEngine/Common/IZuPluginServices.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioObjectRegistry.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/Zu3DAudioMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAudioObjectAttenuation.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMarkerNotificationService.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcPhysModel.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

// Turns a plug-in's previous and next gains into the ramp or per-frame step that ZuMixer wants and
// works out the frame count where the interface has none. ApplyGainAndInterleave depends on
// InitMixerFunctTable having run.
class CZuPluginServiceMixer : public ZU::IZuPluginServiceMixer {
 public:
  // The input's valid frames set the length, so the mix buffer must have room for as many. 512
  // frames give a reciprocal of 1/512; an empty input gives 0 instead of a division by zero.
  void MixNinNChannels(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pMixBuffer, ZuReal32 in_fPrevGain,
                       ZuReal32 in_fNextGain, const ZuReal32* in_mxPrevVolumes,
                       const ZuReal32* in_mxNextVolumes) override {
    ZuRamp gain(in_fPrevGain, in_fNextGain);
    const ZuUInt32 n = in_pInputBuffer->uValidFrames;
    ZuMixer::MixNinNChannels(in_pInputBuffer, in_pMixBuffer, gain, in_mxPrevVolumes, in_mxNextVolumes,
                             n ? 1.f / (ZuReal32)n : 0.f, n);
  }
  // A bare channel pointer carries no length, so the mix buffer's MaxFrames is used, and the input
  // must hold at least that many samples.
  void Mix1inNChannels(ZuReal32* in_pInChannel, ZuAudioBuffer* in_pMixBuffer, ZuReal32 in_fPrevGain,
                       ZuReal32 in_fNextGain, const ZuReal32* in_pPrevVolumes,
                       const ZuReal32* in_pNextVolumes) override {
    ZuRamp gain(in_fPrevGain, in_fNextGain);
    const ZuUInt32 n = in_pMixBuffer->MaxFrames();
    ZuMixer::MixOneInNChannels(in_pInChannel, in_pMixBuffer, in_pMixBuffer->channelConfig, gain, in_pPrevVolumes,
                               in_pNextVolumes, n ? 1.f / (ZuReal32)n : 0.f, n);
  }
  // Going from 0 to 1 over 4 frames gives a step of 0.25. The span starts at the beginning of the
  // ramp, so the frames get 0.25, 0.5, 0.75 and 1: the next gain is reached on the last frame, not
  // one after it. Zero frames return before the division.
  void MixChannel(ZuReal32* in_pInBuffer, ZuReal32* in_pOutBuffer, ZuReal32 in_fPrevGain, ZuReal32 in_fNextGain,
                  ZuUInt16 in_uNumFrames) override {
    if (!in_uNumFrames) return;
    ZuMixer::MixChannel(in_pInBuffer, in_pOutBuffer, in_fPrevGain, (in_fNextGain - in_fPrevGain) / in_uNumFrames,
                        in_uNumFrames);
  }
  // The ramp is passed by value, so the caller's copy stays as it is.
  void ApplyGainAndInterleave(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain,
                              bool in_bConvertToInt16) override {
    ZuMixer::ApplyGainAndInterleave(in_pInputBuffer, in_pOutputBuffer, in_gain, in_bConvertToInt16);
  }
  void ApplyGain(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain,
                 bool in_bConvertToInt16) override {
    ZuMixer::ApplyGain(in_pInputBuffer, in_pOutputBuffer, in_gain, in_bConvertToInt16);
  }
  // The frame count is an upper limit: ZuMixer lowers it to what both buffers can hold.
  void ProcessBiquadFilter(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* io_pOutputBuffer,
                           ZU::ZuBiquadCoefficients* in_pCoefs, ZU::ZuBiquadMemories* io_pMemories,
                           ZuUInt32 in_uNumSamples) override {
    ZuMixer::ProcessBiquadFilter(in_pInputBuffer, io_pOutputBuffer, in_pCoefs, io_pMemories, in_uNumSamples);
  }
  void ProcessInterpBiquadFilter(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                 ZU::ZuBiquadCoefficients** in_ppCoefs, ZU::ZuBiquadMemories** io_ppMemories,
                                 ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                 ZuUInt32 in_uNumChannels) override {
    ZuMixer::ProcessInterpBiquadFilter(in_ppInputData, io_ppOutputData, in_ppCoefs, io_ppMemories,
                                       in_pNumSamplesPerInterpStage, in_uNumInterpStages, in_uNumChannels);
  }
  // Both coefficient sets must be given; a null second one makes ZuMixer run the first filter
  // alone.
  void ProcessPairedBiquadFilter(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* io_pOutputBuffer,
                                 ZU::ZuBiquadCoefficients* in_pCoefs1, ZU::ZuBiquadMemories* io_pMemories1,
                                 ZU::ZuBiquadCoefficients* in_pCoefs2, ZU::ZuBiquadMemories* io_pMemories2,
                                 ZuUInt32 in_uNumSamples) override {
    ZuMixer::ProcessPairedBiquadFilter(in_pInputBuffer, io_pOutputBuffer, in_pCoefs1, io_pMemories1, in_pCoefs2,
                                       io_pMemories2, in_uNumSamples);
  }
  void ProcessPairedInterpBiquadFilter(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                       ZU::ZuBiquadCoefficients** in_ppCoefs1, ZU::ZuBiquadMemories** io_ppMemories1,
                                       ZU::ZuBiquadCoefficients** in_ppCoefs2, ZU::ZuBiquadMemories** io_ppMemories2,
                                       ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                       ZuUInt32 in_uNumChannels) override {
    ZuMixer::ProcessPairedInterpBiquadFilter(in_ppInputData, io_ppOutputData, in_ppCoefs1, io_ppMemories1,
                                             in_ppCoefs2, io_ppMemories2, in_pNumSamplesPerInterpStage,
                                             in_uNumInterpStages, in_uNumChannels);
  }
};

// Both methods are const yet advance the engine-wide g_ZuRng, so each call alters the sequence
// that other users of that generator see.
class CZuPluginServiceRNG : public ZU::IZuPluginServiceRNG {
 public:
  ZuUInt64 RandomSeed() const override { return ZURANDOM::g_ZuRng.Advance(); }
  // Returns a generator by value, started from one draw of the shared one; the plug-in's later
  // draws run on its own copy.
  CZuRng CreateRNG() const override { return CZuRng(ZURANDOM::g_ZuRng.Advance()); }
};

// Lets plug-ins read the attenuation of an audio object and work with its curves. The methods that
// look into a curve accept a null pointer, so a plug-in need not test for a curve type the object
// lacks.
class CZuPluginServiceAudioObjectAttenuation : public ZU::IZuPluginServiceAudioObjectAttenuation {
 public:
  // 0 stands for an object without an attenuation.
  ZuUniqueID GetAttenuationID(const ZuAudioObject& in_object) const override {
    const CZuAttenuation* p = ZuAudioObjectAttenuation::Of(in_object);
    return p ? p->ID() : 0;
  }
  bool ExtractCurves(IZuPluginMemAlloc* in_pAllocator, const ZuAudioObject& in_object, ZuUInt32 in_uCurveTypesMask,
                     CZuConversionTable** out_pCurves) const override {
    return ZuAudioObjectAttenuation::ExtractCurves(in_pAllocator, ZuAudioObjectAttenuation::Of(in_object),
                                                   in_uCurveTypesMask, out_pCurves);
  }
  void Delete(IZuPluginMemAlloc* in_pAllocator, CZuConversionTable*& io_pCurve) const override {
    ZuAudioObjectAttenuation::Delete(in_pAllocator, io_pCurve);
  }
  // A missing curve evaluates to 0, which a caller using the result as a factor would hear as
  // silence; test the pointer first if another default is wanted.
  ZuReal32 Evaluate(CZuConversionTable*& io_pCurve, ZuReal32 in_x) const override {
    return io_pCurve ? io_pCurve->Convert(in_x) : 0.f;
  }
  void Linearize(CZuConversionTable*& io_pCurve) const override {
    if (io_pCurve) io_pCurve->Linearize();
  }
  // Returns a reference, so the fallback has to be static to outlive the call. With an
  // AuthoredSize of 3, indices 0 to 2 give real points; index 3 or a null curve gives the point
  // (0, 0) with linear interpolation.
  const ZuRTPCGraphPoint& GetPoint(const CZuConversionTable* in_pCurve, ZuUInt32 in_uIndex) const override {
    static const ZuRTPCGraphPoint s_none = {0.f, 0.f, ZuCurveInterpolation_Linear};
    return in_pCurve && in_uIndex < in_pCurve->AuthoredSize() ? in_pCurve->Point(in_uIndex) : s_none;
  }
  // The same count that bounds GetPoint, so a loop up to this value never meets the fallback
  // point.
  ZuUInt32 GetNumPoints(const CZuConversionTable* in_pCurve) const override {
    return in_pCurve ? in_pCurve->AuthoredSize() : 0;
  }
};

// Copies priorities between the objects and a plain array, matched by index. Both arrays need
// in_uNumObjects entries, and the object pointers are followed without a null test.
class CZuPluginServiceAudioObjectPriority : public ZU::IZuPluginServiceAudioObjectPriority {
 public:
  void GetPriorities(ZuAudioObject** in_ppObjects, ZuUInt32 in_uNumObjects, ZuPriority* out_pPriorities) override {
    for (ZuUInt32 i = 0; i < in_uNumObjects; ++i) out_pPriorities[i] = in_ppObjects[i]->priority;
  }
  // Writes straight into the objects, so a later GetPriorities on them returns the new values.
  void SetPriorities(ZuAudioObject** in_ppObjects, ZuUInt32 in_uNumObjects, ZuPriority* in_pPriorities) override {
    for (ZuUInt32 i = 0; i < in_uNumObjects; ++i) in_ppObjects[i]->priority = in_pPriorities[i];
  }
};

// Gives plug-ins the engine's hash table code without linking to it. The table and the allocator
// stay with the plug-in and are handed in on each call that needs them; the service keeps neither.
class CZuPluginServiceHashTable : public ZU::IZuPluginServiceHashTable {
 public:
  // The interface is not a template, so the value type is described by its size and alignment, and
  // AddKey hands back an untyped pointer for the caller to cast.
  ZURESULT InitBase(ZU::ZuHashTable64* io_pTable, IZuPluginMemAlloc* in_pAlloc, ZuUInt32 in_uReserve,
                    ZuUInt32 in_uValueSize, ZuUInt32 in_uValueAlign) override {
    return ZU::HashTable::InitBase(io_pTable, in_pAlloc, in_uReserve, in_uValueSize, in_uValueAlign);
  }
  void Term(ZU::ZuHashTable64* io_pTable, IZuPluginMemAlloc* in_pAlloc) override {
    ZU::HashTable::Term(io_pTable, in_pAlloc);
  }
  void Reset(ZU::ZuHashTable64* io_pTable) override { ZU::HashTable::Reset(io_pTable); }
  void* AddKey(ZU::ZuHashTable64* io_pTable, IZuPluginMemAlloc* in_pAlloc, ZuUInt64 in_uKey) override {
    return ZU::HashTable::AddKey(io_pTable, in_pAlloc, in_uKey);
  }
  bool RemoveSlot(ZU::ZuHashTable64* io_pTable, ZuUInt32 in_uSlot) override {
    return ZU::HashTable::RemoveSlot(io_pTable, in_uSlot);
  }
  void RemoveKey(ZU::ZuHashTable64* io_pTable, ZuUInt64 in_uKey) override {
    ZU::HashTable::RemoveKey(io_pTable, in_uKey);
  }
};

// A plug-in's object mixer: the registry of its system objects and the device mixer over it.
class CZuPluginService3DAudioMixer : public ZU::IZuPluginService3DAudio::Mixer {
 public:
  // The Zu3DAudioMixer is built anew for each call and gone at its end. m_registry is what lasts,
  // which lets system objects be followed from one call to the next.
  void TriageAndMix(ZuAudioBuffer* in_pMainMix, ZuAudioBuffer* in_pPassthroughMix, ZuAudioObjects& out_systemObjects,
                    const Zu3DAudioSinkCapabilities& in_caps, const ZuAudioObjects& in_inputObjects,
                    ZU::IZuMixerPluginContext* in_pContext) override {
    Zu3DAudioMixer mixer(m_registry, in_pMainMix, in_pPassthroughMix, &out_systemObjects, in_caps);
    mixer.TriageAndMix(in_inputObjects, in_pContext);
  }
  // TriageAndMix does not call this itself, so whoever drives the mixer has to.
  void CollectGarbage() override { m_registry.CollectGarbage(); }

  // Needs Init after construction and Term before destruction; CreateMixer and DestroyMixer take
  // care of both.
  ZuAudioObjectRegistry m_registry;
};

class CZuPluginService3DAudio : public ZU::IZuPluginService3DAudio {
 public:
  // Either failure, of the allocation or of the registry's Init, gives null and leaves no memory
  // behind. A mixer that is returned therefore always has an initialised registry.
  Mixer* CreateMixer(ZuUInt32 in_uMaxSystemAudioObjects) override {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_ProcessingPlugin, sizeof(CZuPluginService3DAudioMixer));
    if (!p) return nullptr;
    CZuPluginService3DAudioMixer* pMixer = new (p) CZuPluginService3DAudioMixer();
    if (pMixer->m_registry.Init(in_uMaxSystemAudioObjects) != ZU_Success) {
      Free(pMixer);
      return nullptr;
    }
    return pMixer;
  }
  // Accepts null. The cast relies on the pointer having come from CreateMixer, and Term has to
  // come first because the registry is destroyed along with the mixer.
  void DestroyMixer(Mixer* in_pMixer) override {
    if (!in_pMixer) return;
    CZuPluginService3DAudioMixer* p = static_cast<CZuPluginService3DAudioMixer*>(in_pMixer);
    p->m_registry.Term();
    Free(p);
  }

 private:
  // The object was made with placement new in memory from the memory manager, so the destructor is
  // called by hand and the block returned under the same pool ID; a plain delete would go to the
  // wrong allocator.
  static void Free(CZuPluginService3DAudioMixer* in_p) {
    in_p->~CZuPluginService3DAudioMixer();
    ZU::MemoryMgr::Free(ZuMemID_ProcessingPlugin, in_p);
  }
};

class CZuPluginServiceMarkers : public ZU::IZuPluginServiceMarkers {
 public:
  // The playing ID, pending markers and voice are fetched from the host once, here, so the service
  // is tied to the context it was created for. Null means no context or no memory.
  IZuMarkerNotificationService* CreateMarkerNotificationService(ZU::IZuSourcePluginContext* in_pContext) override {
    if (!in_pContext) return nullptr;
    // Every source context the engine hands out is its source-plug-in host.
    CZuSrcPhysModel* pHost = static_cast<CZuSrcPhysModel*>(in_pContext);
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_ProcessingPlugin, sizeof(CZuMarkerNotificationService));
    if (!p) return nullptr;
    return ::new (p)
        CZuMarkerNotificationService(pHost->GetPlayingID(), pHost->PendingMarkers(), pHost->MarkerVoice());
  }
  // The memory is freed through the interface pointer, so that pointer must equal the start of the
  // block: CZuMarkerNotificationService has to keep the interface as its first base.
  void TerminateMarkerNotificationService(IZuMarkerNotificationService* in_pService) override {
    if (!in_pService) return;
    in_pService->~IZuMarkerNotificationService();
    ZU::MemoryMgr::Free(ZuMemID_ProcessingPlugin, in_pService);
  }
};

}  // namespace

// The static is built on the first call, which C++ makes safe between threads, and lasts until the
// program ends. Callers share it and must not delete it; the getters below work the same way.
ZU::IZuPluginServiceMixer* ZU::GetPluginServiceMixer() {
  static CZuPluginServiceMixer s_service;
  return &s_service;
}

ZU::IZuPluginServiceRNG* ZU::GetPluginServiceRNG() {
  static CZuPluginServiceRNG s_service;
  return &s_service;
}

ZU::IZuPluginServiceAudioObjectAttenuation* ZU::GetPluginServiceAudioObjectAttenuation() {
  static CZuPluginServiceAudioObjectAttenuation s_service;
  return &s_service;
}

ZU::IZuPluginServiceAudioObjectPriority* ZU::GetPluginServiceAudioObjectPriority() {
  static CZuPluginServiceAudioObjectPriority s_service;
  return &s_service;
}

ZU::IZuPluginServiceHashTable* ZU::GetPluginServiceHashTable() {
  static CZuPluginServiceHashTable s_service;
  return &s_service;
}

// The service is shared, but each CreateMixer call yields a mixer with its own registry, so
// plug-ins do not see each other's system objects.
ZU::IZuPluginService3DAudio* ZU::GetPluginService3DAudio() {
  static CZuPluginService3DAudio s_service;
  return &s_service;
}

ZU::IZuPluginServiceMarkers* ZU::GetPluginServiceMarkers() {
  static CZuPluginServiceMarkers s_service;
  return &s_service;
}
