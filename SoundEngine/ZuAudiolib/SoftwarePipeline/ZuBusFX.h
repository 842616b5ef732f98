// The effect layer of a bus instance: its input objects and its chain of insert effects. Each effect
// slot of the bus is a processor holding the plug-in instances that work on the bus's audio objects:
// one per object for an ordinary effect, one for all of them for an object processor. In-place
// stages change the objects they get; out-of-place stages make objects of their own that feed the
// stages behind them. Index 0 of the slot table is the mixing stage, standing for the input objects.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMeterCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuMetering.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"

class ZuVPL;
struct ZuFXDesc;

// Object creation and chain updates run on bus jobs; with several workers they are serialised.
class ZuParallelProcessingGuard {
 public:
  ZuParallelProcessingGuard();
  ~ZuParallelProcessingGuard();

 private:
  bool m_bLocked;
  ZuParallelProcessingGuard(const ZuParallelProcessingGuard&) = delete;
  ZuParallelProcessingGuard& operator=(const ZuParallelProcessingGuard&) = delete;
};

class CZuBusVolumes : public CZuVPL3dMixable {
 public:
  CZuBusVolumes()
      : m_pOwner(nullptr),
        m_pUserData(nullptr),
        m_bAttachedPropCreated(false),
        m_bVolumeCallbackEnabled(false),
        m_eMeteringCallbackFlags(ZU_NoMetering),
        m_eMeteringPluginFlags(ZU_NoMetering) {}
  virtual ~CZuBusVolumes() {}

  virtual ZuChannelConfig GetOutputConfig() const = 0;

  ZuVPL* m_pOwner;
  ZU::CZuBusCtx m_BusContext;
  void* m_pUserData;
  ZuRamp m_baseVolume;
  bool m_bAttachedPropCreated;
  bool m_bVolumeCallbackEnabled;
  ZuMeteringFlags m_eMeteringCallbackFlags;
  ZuMeteringFlags m_eMeteringPluginFlags;
};

class CZuBusFX : public CZuBusVolumes, public ZU::IZuMixerPluginContext {
 public:
  // One audio object of the bus or of a stage: its samples, metadata and meter.
  struct Object {
    Object() : pMetadata(nullptr) {}
    ~Object() { Term(); }

    // No data, the configuration, state ZU_NoMoreData, default metadata with the key and
    // instigator. ZU_InsufficientMemory without metadata.
    ZURESULT Init(ZuAudioObjectID in_key, ZuChannelConfig in_cfg, ZuUInt16 in_uMaxFrames, ZuPipelineID in_instigator);
    void ResetState();
    // Takes the other's buffer, metadata and meter, releasing its own.
    void Transfer(Object& io_from);
    // A scratch buffer for this tick when it has no data; ZU_InsufficientMemory without one.
    ZURESULT AllocateTempAudioBuffer();
    // Meters the buffer at its cumulative gain's end times in_fVolume.
    void RunMeter(ZuReal32 in_fVolume, ZuMeteringFlags in_eCallbackFlags, ZuUniqueID in_busID,
                  ZuGameObjectID in_gameObjectID);
    void Term();
    bool HasEnded() const { return buffer.eState == ZU_NoMoreData; }

    ZuPipelineBufferBase buffer;
    ZuAudioObject* pMetadata;
    ZuMeterCtxFactory m_MeterCtxFactory;

   private:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
  };
  // Objects are held by address: plug-ins keep pointers to buffers and metadata across a frame.
  typedef ZuArray<Object*, Object*, ZuArrayAllocatorNoAlign<ZuMemID_Processing>> ArrayObjects;

  struct FX : public PluginRTPCSub {
    FX() : inputObjectKey(ZU_INVALID_AUDIO_OBJECT_ID), pEffect(nullptr), pBusFXContext(nullptr) {}
    ZuAudioObjectID inputObjectKey;
    IZuEffectPlugin* pEffect;
    CZuBusFXContext* pBusFXContext;
  };

  class Processor {
   public:
    typedef ZuArray<FX*, FX*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ArrayFX;

    Processor()
        : id((ZuPluginID)-1),
          m_bObjectProcessor(false),
          m_bAllowsMultipleObjects(false),
          m_bUsesGainAttribute(false),
          m_bIsInPlace(true),
          m_bFailed(false),
          iLastBypass(0),
          iBypass(0) {}
    ~Processor() { Drop(); }

    // Creates the instance for one object (see the chain building of CZuBusFX). out_pObject is the
    // object the next stage works on: the input in place, the new output object out of place.
    ZURESULT SetEffect(Object* in_pObject, Object*& out_pObject, bool in_bAllowMultipleObjects, ZuUInt32 in_uFxSlot,
                       CZuBusFX* in_pOwner, bool in_bAllowOutOfPlace);
    // Runs the stage on io_pObjects, which becomes what the next stage sees.
    void Execute(ArrayObjects*& io_pObjects, CZuBusFX* in_pOwner);
    // After a frame: drops what ended; returns the objects the next stage sees. out_bStale is set when
    // an out-of-place stage went away.
    ArrayObjects* Collect(CZuBusFX* in_pOwner, ZuUInt32 in_uStage, ArrayObjects* in_pObjects, bool& out_bStale);
    void Drop();
    void _DropEffect(ZuUInt32 in_uIndex);
    Object* AddObject(ZuChannelConfig in_cfg, ZuPipelineID in_instigator);
    void RemoveObject(ZuUInt32 in_uIndex);
    // Re-reads the bypass value; true when its zero-ness changed.
    bool RefreshBypassFx(ZuInt16 in_iBypass);
    void ResetOutputObjects();
    bool IsBypassed(const CZuBusFX* in_pOwner) const;
    bool WasBypassed(const CZuBusFX* in_pOwner) const;
    bool HasInstances() const { return !m_aFX.IsEmpty(); }

    ArrayFX m_aFX;
    ArrayObjects m_aFxObject;
    ZuPluginID id;
    bool m_bObjectProcessor;
    bool m_bAllowsMultipleObjects;
    bool m_bUsesGainAttribute;
    bool m_bIsInPlace;
    bool m_bFailed;
    ZuInt16 iLastBypass;
    ZuInt16 iBypass;

   private:
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
  };

  struct ProcessorSlotKey {
    ZuUInt8 fxSlot;
    bool bMixingStage;
    // Mixing stages first, then by slot.
    bool operator<(const ProcessorSlotKey& in_o) const {
      if (bMixingStage != in_o.bMixingStage) return bMixingStage;
      return fxSlot < in_o.fxSlot;
    }
    bool operator==(const ProcessorSlotKey& in_o) const {
      return bMixingStage == in_o.bMixingStage && fxSlot == in_o.fxSlot;
    }
  };

  struct ProcessorSlot {
    ZuUInt32 m_consumerIdx;
    Processor* m_pProcessor;
    ProcessorSlotKey m_key;
    // A non-mixing slot gets a processor when it has none; true when the slot has what it needs.
    bool Allocate();
    void Delete();
  };

  class ProcessorSlots : public ZuArray<ProcessorSlot, const ProcessorSlot&, ZuArrayAllocatorNoAlign<ZuMemID_Processing>> {
   public:
    // The slot of the key, inserted when new (consumer indices kept pointing at the same stages);
    // null when it cannot be had.
    ProcessorSlot* Set(ProcessorSlotKey in_key);
    ProcessorSlot* GetOrSet(ProcessorSlotKey in_key, bool in_bMaySet);
    // Index of the key, or Length() when absent.
    ZuUInt32 Find(ProcessorSlotKey in_key) const;
    void Unset(ZuUInt32 in_uIndex);
    ~ProcessorSlots();

   private:
    // Where the key is or would go.
    ZuUInt32 LowerBound(ProcessorSlotKey in_key) const;
  };

  static constexpr ZuUInt8 kMixingStageSlot = 255;

  CZuBusFX();
  ~CZuBusFX() override;

  ZURESULT SetupProcessors();
  void SetInsertFx(ZuUInt32 in_uFxSlot);
  void SetInsertFxUpdate(ZuUInt32 in_uFxSlot, bool in_bUpdateAll);
  void SetAllInsertFx() { SetInsertFxUpdate((ZuUInt32)-1, true); }
  void SetupEffectChain(ZuUInt32 in_uProducer, ZuUInt32 in_uStart, bool in_bAllowMultipleObjects, Object* in_pObject);
  void RebuildFxFromIndex(ZuUInt32 in_uFirst, ZuUInt32 in_uProducer);
  void DropFx();
  void DropFxFromIndex(ZuUInt32 in_uStage);
  void DropObjectEffects(ZuUInt32 in_uInstance, ZuUInt32 in_uFirst, ZuUInt32 in_uEnd);
  ZURESULT TrySetInPlaceInsertFx(ZuUInt32 in_uStage, ArrayObjects* in_pObjects, bool in_bAllowMultipleObjects);

  void SetInsertFxBypassAll(ZuInt16 in_iBypass);
  void SetInsertFxBypass(ZuUInt32 in_uFxSlot, ZuInt16 in_iBypass) { SetFxBypass(in_uFxSlot, in_iBypass); }
  void SetFxBypass(ZuUInt32 in_uFxSlot, ZuInt16 in_iBypass);
  void RefreshInsertFxBypass();
  void UpdateBypassFx();

  // A new input object and its effect chain; null without memory.
  Object* CreateInputObject(ZuAudioObjectID in_key, ZuChannelConfig in_cfg);
  // Frees an ended input object; the last one takes its place, as instances of stages do at collection.
  void RemoveInputObject(ZuUInt32 in_uIndex);
  ZURESULT CreateOutputObjects(ZuUInt32 in_uFxSlot, ZuChannelConfig in_cfg, ZuAudioObjects& io_objects);
  void GetOutputObjects(ZuUInt32 in_uFxSlot, ZuAudioObjects& io_objects) const;

  // Runs every stage in slot order on the input objects; the objects that leave the last stage.
  ArrayObjects* ExecuteFx();
  // After a frame: every stage collects, stale dependencies pointing at a dropped stage are cleared.
  void CollectFx();

  bool CanCollectBusObject(ZuUInt32 in_uObject) const;
  bool CanCollectProcessorObject(ZuUInt32 in_uStage, ZuUInt32 in_uObject, ZuUInt32* out_pLastConsumer = nullptr) const;
  void SetCollectDependency(ZuUInt32 in_uProducer, ZuUInt32 in_uConsumer) {
    m_aProcessors[in_uProducer].m_consumerIdx = in_uConsumer;
  }
  ZuUInt32 GetCollectDependency(ZuUInt32 in_uProducer) const { return m_aProcessors[in_uProducer].m_consumerIdx; }
  void ClearCollectDependency(ZuUInt32 in_uProducer) { m_aProcessors[in_uProducer].m_consumerIdx = in_uProducer; }

  void RefreshMeterWatch();
  // The objects that leave the chain: the last active out-of-place stage's, else the input objects.
  ArrayObjects& GetFinalObjects();

  ZuChannelConfig GetOutputConfig() const override;

  // The slot's effect and bypass from the bus (nothing without a bus).
  void GetFXDesc(ZuUInt32 in_uFxSlot, ZuFXDesc& out_desc) const;
  // The bus instance's behavioural context's; 0 for a device's mix, which has none.
  ZuPipelineID PipelineID() const { return m_pContext ? m_pContext->m_PipelineID : 0; }
  bool IsObjectBus() const;

  // As the mixer plug-in context of the bus (ZuBusFXPluginContext.cpp). These follow the mixable's
  // operations in this class's own table in this order, which plug-in libraries rely on; the
  // interface view keeps the order of IZuMixerPluginContext.
  ZURESULT GetParentChannelConfig(ZuChannelConfig& out_config) const override;
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_config, Zu3DAudioSinkCapabilities& out_caps) const override;
  ZURESULT ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                       ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes) override;
  ZURESULT Compute3DPositioning(ZuReal32 in_fAngle, ZuReal32 in_fElevation, ZuReal32 in_fSpread, ZuReal32 in_fFocus,
                                ZuChannelConfig in_inputConfig, ZuChannelMask in_uEmitterChannelMask,
                                ZuChannelConfig in_outputConfig, ZuReal32 in_fDivergenceCenter,
                                ZuReal32* out_pVolumes) override;
  ZURESULT Compute3DPositioning(const ZuWorldTransform& in_emitter, const ZuWorldTransform& in_listener,
                                ZuReal32 in_fCenterPerc, ZuReal32 in_fSpread, ZuReal32 in_fFocus,
                                ZuChannelConfig in_inputConfig, ZuChannelMask in_uEmitterChannelMask,
                                ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) override;
  ZURESULT ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                              ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) override;
  ZU::IZuGlobalPluginContext* GlobalContext() const override;
  virtual ZuUInt16 GetMaxBufferLength() const;
  ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const override;
  void GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) override;
  ZURESULT GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) override;
  ZURESULT PostMonitorData(void*, ZuUInt32) override { return ZU_Fail; }
  bool CanPostMonitorData() override { return false; }
  ZURESULT PostMonitorMessage(const char*, ZuUInt32) override { return ZU_Fail; }
  ZuReal32 GetDownstreamGain() override;
  ZU::IZuProcessorFeatures* GetProcessorFeatures() override;
  ZuUniqueID GetAudioNodeID() const override;
  ZuUInt32 GetBusType() override { return 0; }
  ZURESULT GetSpeakerAngles(ZuReal32* io_pfSpeakerAngles, ZuUInt32& io_uNumAngles,
                            ZuReal32& out_fHeightAngle) override;
  ZURESULT ComputeSpeakerVolumesPanner(ZuSpeakerPanningType in_ePannerType, const ZuVector& in_position,
                                       ZuReal32 in_fCenterPerc, ZuChannelConfig in_inputConfig,
                                       ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) override;
  ZURESULT ComputePlanarVBAPGains(ZuReal32 in_fAngle, ZuChannelConfig in_outputConfig, ZuReal32 in_fCenterPerc,
                                  ZuReal32* out_pVolumes) override;
  ZURESULT InitSphericalVBAP(IZuPluginMemAlloc* in_pAllocator, const ZuSphericalCoord* in_pPositions,
                             ZuUInt32 in_uNumPositions, void*& out_pPannerData) override;
  ZURESULT ComputeSphericalVBAPGains(void* in_pPannerData, ZuReal32 in_fAzimuth, ZuReal32 in_fElevation,
                                     ZuUInt32 in_uNumChannels, ZuReal32* out_pVolumes) override;
  ZURESULT TermSphericalVBAP(IZuPluginMemAlloc* in_pAllocator, void* in_pPannerData) override;
  ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() override { return this; }
  void EnableMetering(ZuMeteringFlags in_eFlags) override;

  // The bus context's game object.
  ZuGameObjectID GetGameObjectID() const override { return m_BusContext.GameObjectID(); }
  // Both -1, then the device's values when the bus has one.
  void _GetOutputID(ZuUInt64& out_outputID, ZuPluginID& out_uDeviceType) const;
  // The game's data for (this bus, its game object, the plug-in of that effect slot).
  void GetPluginCustomGameDataForInsertFx(ZuUInt32 in_uSlot, void*& out_pData, ZuUInt32& out_uSize) const;
  // For an insert effect's context: a listener-relative emitter, onto the cleared matrix the caller
  // holds.
  ZURESULT _Compute3DPositioning(const ZuWorldTransform& in_emitter, ZuReal32 in_fCenterPerc, ZuReal32 in_fSpread,
                                 ZuReal32 in_fFocus, ZuReal32* io_pVolumes, ZuChannelConfig in_inputConfig,
                                 ZuChannelMask in_uEmitterChannelMask, ZuChannelConfig in_outputConfig);
  // A standard configuration with only one of the back-left and side-left speakers is expressed with
  // the side pair, as the 2-D panner expects; others pass unchanged.
  static ZuChannelConfig NormalizeForPanner(ZuChannelConfig in_config);

  ProcessorSlots m_aProcessors;
  ZuChannelConfig m_cfg;
  ArrayObjects m_arInObjects;
  ZuMeterCtxFactory m_busLoudnessMeterCtxFactory;
  ZuDataReferenceArray m_dataArray;
  ZuInt16 m_iBypassAllFX;
  ZuInt16 m_iLastBypassAllFX;
  bool m_bEffectCreated;
  bool m_bBypassChanged;

 private:
  // Marks the bypass changed and the context's 2-D panning stale.
  void BypassChanged();
  ZuInt16 ReadBypassAll() const;
  ArrayObjects* ProducerObjects(ZuUInt32 in_uProducer, bool& out_bAllowMultipleObjects);
  // Every stage from in_uFirst on becomes its own consumer, is dropped and loses its failed mark;
  // earlier stages pointing there point at themselves.
  void ResetStagesFrom(ZuUInt32 in_uFirst);
};
