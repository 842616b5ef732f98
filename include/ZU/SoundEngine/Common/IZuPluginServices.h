// Engine facilities that plug-ins reach by service type through the global plug-in context instead
// of linking against them. Every service is a stateless engine-wide object; plug-in libraries rely
// on the order of the operations.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioMarker.h"
#include "ZU/SoundEngine/Common/ZuBiquad.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuHashTable.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuAudioObject;

enum ZuPluginServiceType : ZuUInt32 {
  PluginServiceType_Mixer = 0,
  PluginServiceType_RNG = 1,
  PluginServiceType_AudioObjectAttenuation = 2,
  PluginServiceType_AudioObjectPriority = 3,
  PluginServiceType_HashTable = 4,
  PluginServiceType_Markers = 5,
};

enum ZuPrivatePluginServiceType : ZuUInt32 {
  PrivatePluginServiceType_3DAudio = 65536,
};

namespace ZU {

class IZuPluginService {
 public:
  virtual ~IZuPluginService() {}
};

class IZuPluginServiceMixer : public IZuPluginService {
 public:
  // Every input channel into every output channel, over the input's valid frames.
  virtual void MixNinNChannels(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pMixBuffer, ZuReal32 in_fPrevGain,
                               ZuReal32 in_fNextGain, const ZuReal32* in_mxPrevVolumes,
                               const ZuReal32* in_mxNextVolumes) = 0;
  // One channel into the output's channels other than the LFE, over the output's maximum frames.
  virtual void Mix1inNChannels(ZuReal32* in_pInChannel, ZuAudioBuffer* in_pMixBuffer, ZuReal32 in_fPrevGain,
                               ZuReal32 in_fNextGain, const ZuReal32* in_pPrevVolumes,
                               const ZuReal32* in_pNextVolumes) = 0;
  // Nothing when in_uNumFrames is 0.
  virtual void MixChannel(ZuReal32* in_pInBuffer, ZuReal32* in_pOutBuffer, ZuReal32 in_fPrevGain,
                          ZuReal32 in_fNextGain, ZuUInt16 in_uNumFrames) = 0;
  virtual void ApplyGainAndInterleave(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                      ZuRamp in_gain, bool in_bConvertToInt16) = 0;
  virtual void ApplyGain(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain,
                         bool in_bConvertToInt16) = 0;
  virtual void ProcessBiquadFilter(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* io_pOutputBuffer,
                                   ZuBiquadCoefficients* in_pCoefs, ZuBiquadMemories* io_pMemories,
                                   ZuUInt32 in_uNumSamples) = 0;
  virtual void ProcessInterpBiquadFilter(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                         ZuBiquadCoefficients** in_ppCoefs, ZuBiquadMemories** io_ppMemories,
                                         ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                         ZuUInt32 in_uNumChannels) = 0;
  virtual void ProcessPairedBiquadFilter(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* io_pOutputBuffer,
                                         ZuBiquadCoefficients* in_pCoefs1, ZuBiquadMemories* io_pMemories1,
                                         ZuBiquadCoefficients* in_pCoefs2, ZuBiquadMemories* io_pMemories2,
                                         ZuUInt32 in_uNumSamples) = 0;
  virtual void ProcessPairedInterpBiquadFilter(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                               ZuBiquadCoefficients** in_ppCoefs1, ZuBiquadMemories** io_ppMemories1,
                                               ZuBiquadCoefficients** in_ppCoefs2, ZuBiquadMemories** io_ppMemories2,
                                               ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                               ZuUInt32 in_uNumChannels) = 0;
};

class IZuPluginServiceRNG : public IZuPluginService {
 public:
  // Advances the engine's shared generator and answers its new state.
  virtual ZuUInt64 RandomSeed() const = 0;
  // A generator of the plug-in's own, seeded with the shared generator's next state.
  virtual CZuRng CreateRNG() const = 0;
};

// The attenuation an audio object's voice carries (its behavioural context, as the object's custom
// metadata of plug-in 0x3850009), with copies of its curves that the plug-in owns.
class IZuPluginServiceAudioObjectAttenuation : public IZuPluginService {
 public:
  // 0 when the object carries no attenuation.
  virtual ZuUniqueID GetAttenuationID(const ZuAudioObject& in_object) const = 0;
  // One entry per set bit of the mask (bit k: ZuAttenuationCurveType k), in bit order: a copy made
  // through the allocator, or null. False when a copy could not be made: that entry and every later
  // one are null, and the copies made before it are the caller's to Delete.
  virtual bool ExtractCurves(IZuPluginMemAlloc* in_pAllocator, const ZuAudioObject& in_object,
                             ZuUInt32 in_uCurveTypesMask, CZuConversionTable** out_pCurves) const = 0;
  virtual void Delete(IZuPluginMemAlloc* in_pAllocator, CZuConversionTable*& io_pCurve) const = 0;
  // 0 for a curve without points.
  virtual ZuReal32 Evaluate(CZuConversionTable*& io_pCurve, ZuReal32 in_x) const = 0;
  virtual void Linearize(CZuConversionTable*& io_pCurve) const = 0;
  // Authored point i (the stored curve has a guard point at each end).
  virtual const ZuRTPCGraphPoint& GetPoint(const CZuConversionTable* in_pCurve, ZuUInt32 in_uIndex) const = 0;
  virtual ZuUInt32 GetNumPoints(const CZuConversionTable* in_pCurve) const = 0;
};

class IZuPluginServiceAudioObjectPriority : public IZuPluginService {
 public:
  virtual void GetPriorities(ZuAudioObject** in_ppObjects, ZuUInt32 in_uNumObjects,
                             ZuPriority* out_pPriorities) = 0;
  virtual void SetPriorities(ZuAudioObject** in_ppObjects, ZuUInt32 in_uNumObjects, ZuPriority* in_pPriorities) = 0;
};

// 64-bit keys; see ZU::HashTable.
class IZuPluginServiceHashTable : public IZuPluginService {
 public:
  virtual ZURESULT InitBase(ZuHashTable64* io_pTable, IZuPluginMemAlloc* in_pAlloc, ZuUInt32 in_uReserve,
                            ZuUInt32 in_uValueSize, ZuUInt32 in_uValueAlign) = 0;
  virtual void Term(ZuHashTable64* io_pTable, IZuPluginMemAlloc* in_pAlloc) = 0;
  virtual void Reset(ZuHashTable64* io_pTable) = 0;
  virtual void* AddKey(ZuHashTable64* io_pTable, IZuPluginMemAlloc* in_pAlloc, ZuUInt64 in_uKey) = 0;
  virtual bool RemoveSlot(ZuHashTable64* io_pTable, ZuUInt32 in_uSlot) = 0;
  virtual void RemoveKey(ZuHashTable64* io_pTable, ZuUInt64 in_uKey) = 0;
};

// Private: the object mixer of 3D audio, for a mixer plug-in that renders objects into its bus.
class IZuPluginService3DAudio : public IZuPluginService {
 public:
  class Mixer {
   public:
    virtual ~Mixer() {}
    // Mixes the input objects into the main mix; the objects it hands to system objects or to the
    // passthrough mix are written to out_systemObjects and in_pPassthroughMix.
    virtual void TriageAndMix(ZuAudioBuffer* in_pMainMix, ZuAudioBuffer* in_pPassthroughMix,
                              ZuAudioObjects& out_systemObjects, const Zu3DAudioSinkCapabilities& in_caps,
                              const ZuAudioObjects& in_inputObjects, IZuMixerPluginContext* in_pContext) = 0;
    // Once per frame, after the frame's mixing.
    virtual void CollectGarbage() = 0;
  };
  // Null when it cannot be made.
  virtual Mixer* CreateMixer(ZuUInt32 in_uMaxSystemAudioObjects) = 0;
  virtual void DestroyMixer(Mixer* in_pMixer) = 0;
};

// Sample-accurate markers of a source plug-in's voice.
class IZuPluginServiceMarkers : public IZuPluginService {
 public:
  class IZuMarkerNotificationService {
   public:
    virtual ~IZuMarkerNotificationService() {}
    // Offsets are frames into the buffer the plug-in is producing.
    virtual ZURESULT SubmitMarkerNotifications(const ZuAudioMarker* in_pMarkers, const ZuUInt32* in_pOffsetsInBuffer,
                                               ZuUInt32 in_uNumMarkers) = 0;
  };
  // Bound to the voice of the context the engine gave the plug-in; null without memory or context.
  virtual IZuMarkerNotificationService* CreateMarkerNotificationService(IZuSourcePluginContext* in_pContext) = 0;
  virtual void TerminateMarkerNotificationService(IZuMarkerNotificationService* in_pService) = 0;
};

IZuPluginServiceMixer* GetPluginServiceMixer();
IZuPluginServiceRNG* GetPluginServiceRNG();
IZuPluginServiceAudioObjectAttenuation* GetPluginServiceAudioObjectAttenuation();
IZuPluginServiceAudioObjectPriority* GetPluginServiceAudioObjectPriority();
IZuPluginServiceHashTable* GetPluginServiceHashTable();
IZuPluginService3DAudio* GetPluginService3DAudio();
IZuPluginServiceMarkers* GetPluginServiceMarkers();

}  // namespace ZU
