// Sorts a bus's audio objects, through the engine's 3D-audio mixer, into a main-mix bed, an optional
// stereo passthrough mix and the objects that stay separate as system audio objects. It owns the
// output objects that carry them and keeps each system audio object on the same output object for
// as long as the mixer keeps its input separate.
#pragma once

#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"

class Zu3DAudioBedMixerFX : public IZuOutOfPlaceObjectPlugin {
 public:
  // An output object carrying the input object of inputKey.
  struct MapStruct {
    ZuAudioObjectID key;
    ZuAudioObjectID inputKey;
    MapStruct* pNextItem;
    ZuUInt32 uSeen;  // the buffer its output object was last met in
  };

  // Chained buckets keyed by output key. Entries come from a pool made with the map, sized for the
  // mixer's capacity: the map never holds more entries than the system-object list has slots.
  class KeyMap {
   public:
    KeyMap()
        : m_pAllocator(nullptr), m_ppBuckets(nullptr), m_uNumBuckets(0), m_pPool(nullptr), m_uPoolSize(0),
          m_pFree(nullptr), m_uCount(0) {}
    void SetAllocator(IZuPluginMemAlloc* in_pAllocator) { m_pAllocator = in_pAllocator; }
    // Room for in_uEntries entries over at least one bucket; false without memory (the map is empty).
    bool Init(ZuUInt32 in_uEntries, ZuUInt32 in_uBuckets);
    void Term();
    ZuUInt32 Count() const { return m_uCount; }
    MapStruct* Find(ZuAudioObjectID in_key) const;
    // Null when the pool is spent.
    MapStruct* Add(ZuAudioObjectID in_key, ZuAudioObjectID in_inputKey);
    void Remove(ZuAudioObjectID in_key);
    // Every entry back to the pool (the pool threaded afresh, no chain walked); the buckets stay.
    void RemoveAll();
    // Drops the entries not met in buffer in_uSeen.
    void RemoveUnseen(ZuUInt32 in_uSeen);

   private:
    MapStruct*& Bucket(ZuAudioObjectID in_key) const { return m_ppBuckets[in_key % m_uNumBuckets]; }
    IZuPluginMemAlloc* m_pAllocator;
    MapStruct** m_ppBuckets;
    ZuUInt32 m_uNumBuckets;
    MapStruct* m_pPool;
    ZuUInt32 m_uPoolSize;
    MapStruct* m_pFree;
    ZuUInt32 m_uCount;
  };

  Zu3DAudioBedMixerFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(const ZuAudioObjects& in_objects, const ZuAudioObjects& out_objects) override;

  // What the mixer is told this effect offers (valid after Reset).
  const Zu3DAudioSinkCapabilities& Capabilities() const { return m_3dAudioCaps; }

 private:
  void ReleaseState();
  void EndAllOutputs(const ZuAudioObjects& in_out);
  // Creates a mix object of the configuration and keeps its key in io_rID (all ones when none could
  // be made); its buffer, or null.
  ZuAudioBuffer* CreateMix(ZuAudioObjectID& io_rID, ZuChannelConfig in_cfg);
  void CarrySystemObjects(const ZuAudioObjects& in_out, ZuAudioObjects& io_list);
  void CreateNewOutputObjects(ZuAudioObjects& io_list);
  static void EndOutput(ZuAudioBuffer& io_buffer, ZuAudioObject& io_object);
  static void CopyToOutput(const ZuAudioBuffer& in_buffer, const ZuAudioObject& in_object, ZuAudioBuffer& io_buffer,
                           ZuAudioObject& io_object);

  KeyMap m_keyMap;
  Zu3DAudioBedMixerFXParams* m_pParams;
  ZU::IZuPluginService3DAudio* m_p3dAudioService;
  ZU::IZuPluginService3DAudio::Mixer* m_p3dAudioMixer;
  IZuPluginMemAlloc* m_pAllocator;
  ZU::IZuEffectPluginContext* m_pContext;
  Zu3DAudioSinkCapabilities m_3dAudioCaps;
  ZuChannelConfig m_sinkConfig;
  Zu3DAudioSinkCapabilities m_sinkCaps;
  ZuAudioObjectID m_idMainMix;
  ZuAudioObjectID m_idPassthroughMix;
  // The system-object list handed to the mixer, with room for the mixer's capacity.
  ZuAudioBuffer** m_ppSystemBuffers;
  ZuAudioObject** m_ppSystemObjects;
  ZuUInt32 m_uBufferCount;  // buffers executed, to tell which map entries were met
};
