// The contexts through which an effect plug-in asks the engine about the voice or bus instance it
// runs on, and the plug-in media each context holds for it. Context calls are O(1) and allocate
// nothing; media are acquired and relocated only under the global lock.
#pragma once

#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

class CZuFxBase;
class CZuVPLSrcCbxNode;
class CZuBusFX;
namespace ZU {
class CZuBusCtx;
}

struct ZuDataReference {
  ZuMediaRef mediaRef;
  ZuUInt32 uSourceID;
};

// Plug-in media of one context by data index. Destroying it gives every reference back.
class ZuDataReferenceArray {
 public:
  struct Item {
    ZuUInt32 key;
    ZuDataReference item;
  };
  typedef ZuArray<Item, const Item&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> Items;

  ZuDataReferenceArray() {}
  ~ZuDataReferenceArray() { Term(); }

  // Gives every reference back and frees the array.
  void Term();

  ZuDataReference* Exists(ZuUInt32 in_uDataIndex) const;
  // Finds or appends the index's entry and asks the bank manager for the medium in memory; null, and
  // no entry, when the entry cannot be had or the medium has no data.
  ZuDataReference* AcquireData(ZuUInt32 in_uDataIndex, ZuUInt32 in_uSourceID);
  // For a plug-in that relocates its media: another loaded copy of the reference's medium, handed to
  // the plug-in; true when the reference now holds that copy.
  bool FindAlternateMedia(ZuDataReference& io_ref, IZuPlugin* in_pPlugin);
  // True when the plug-in must be dropped: a medium of that bank slot, or that data, is going and no
  // other copy could be handed to the plug-in.
  bool NotifySlotUnloading(const CZuUsageSlot* in_pSlot, IZuPlugin* in_pPlugin);
  bool NotifyMediaUnloading(const ZuUInt8* in_pData, IZuPlugin* in_pPlugin, bool in_bAllowRelocate);
  // The plug-in data of the index's held medium; null and 0 when absent or not readable.
  void GetPluginMedia(ZuUInt32 in_uDataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) const;

  ZuUInt32 Length() const { return m_items.Length(); }
  Item* begin() const { return m_items.begin(); }
  Item* end() const { return m_items.end(); }

 private:
  Items m_items;

  ZuDataReferenceArray(const ZuDataReferenceArray&) = delete;
  ZuDataReferenceArray& operator=(const ZuDataReferenceArray&) = delete;
};

// Runs while media are acquired and plug-ins created: under the global lock, or, in a job of the
// frame, with the lock's job ownership.
class CZuPluginSetupLock {
 public:
  CZuPluginSetupLock();
  ~CZuPluginSetupLock();
  CZuPluginSetupLock(const CZuPluginSetupLock&) = delete;
  CZuPluginSetupLock& operator=(const CZuPluginSetupLock&) = delete;

 private:
  const bool m_bJob;
  CZuFunctionCritical m_lock;  // locks only outside such a job
};

class CZuEffectContextBase : public ZU::IZuEffectPluginContext {
 public:
  explicit CZuEffectContextBase(ZuUInt32 in_uFXIndex = 0) : m_uFXIndex(in_uFXIndex) {}
  ~CZuEffectContextBase() override {}

  ZU::IZuGlobalPluginContext* GlobalContext() const override;
  ZURESULT PostMonitorData(void*, ZuUInt32) override { return ZU_Fail; }
  bool CanPostMonitorData() override { return false; }
  ZURESULT PostMonitorMessage(const char*, ZuUInt32) override { return ZU_Fail; }
  ZU::IZuProcessorFeatures* GetProcessorFeatures() override;

  virtual ZU::IZuStreamMgr* GetStreamMgr() const { return ZU::IZuStreamMgr::m_pStreamMgr; }
  virtual bool IsRenderingOffline() const;

  // Acquires the media the effect lists (under the global lock). ZU_FormatNotReady while one of
  // them is not loaded, else ZU_Success.
  ZURESULT FetchMedia(CZuFxBase* in_pFx, bool in_bFromBus);

  // True when the plug-in must be dropped: a medium of that bank slot, or that data, is going and no
  // other copy could be handed to the plug-in.
  bool NotifySlotUnloading(CZuUsageSlot* in_pSlot, IZuPlugin* in_pPlugin);
  bool NotifyMediaUnloading(ZuUInt8* in_pData, IZuPlugin* in_pPlugin, bool in_bAllowRelocate);

  ZuUInt32 m_uFXIndex;
  ZuDataReferenceArray m_dataArray;

 protected:
  // The plug-in data of the index's held medium; null and 0 when absent or not readable.
  void GetHeldPluginMedia(ZuUInt32 in_uDataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) const;
};

// The context of an insert effect of a voice.
class CZuInsertFXContext : public CZuEffectContextBase {
 public:
  CZuInsertFXContext() : m_pCbx(nullptr) {}

  void Init(CZuVPLSrcCbxNode* in_pCbx, ZuUInt32 in_uFXIndex) {
    m_pCbx = in_pCbx;
    m_uFXIndex = in_uFXIndex;
  }

  ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() override;
  ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const override;
  void GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) override;
  void GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) override;
  ZuReal32 GetDownstreamGain() override;
  ZURESULT GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const override;
  ZuUniqueID GetAudioNodeID() const override;
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                Zu3DAudioSinkCapabilities& out_3dAudioCaps) const override;
  bool IsSendModeEffect() const override { return false; }
  ZU::IZuVoicePluginInfo* GetVoiceInfo() override;
  ZU::IZuMixerPluginContext* GetMixerCtx() override { return nullptr; }
  ZURESULT CreateOutputObjects(ZuChannelConfig, ZuAudioObjects&) override { return ZU_NotImplemented; }
  void GetOutputObjects(ZuAudioObjects& io_objects) override;

  CZuVPLSrcCbxNode* m_pCbx;
};

// The context of an insert effect of a bus instance.
class CZuBusFXContext : public CZuEffectContextBase {
 public:
  CZuBusFXContext(CZuBusFX* in_pBusFX, ZuUInt32 in_uFXIndex, ZU::CZuBusCtx* in_pBusCtx)
      : CZuEffectContextBase(in_uFXIndex), m_pBusFX(in_pBusFX), m_pBuxCtx(in_pBusCtx) {}

  ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() override;
  ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const override;
  // Reads only: bus jobs run without the global lock, so media are fetched beforehand (FetchMedia).
  void GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) override;
  void GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) override;
  ZuReal32 GetDownstreamGain() override;
  ZURESULT GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const override;
  ZuUniqueID GetAudioNodeID() const override;
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                Zu3DAudioSinkCapabilities& out_3dAudioCaps) const override;
  bool IsSendModeEffect() const override;
  ZU::IZuVoicePluginInfo* GetVoiceInfo() override { return nullptr; }
  ZU::IZuMixerPluginContext* GetMixerCtx() override;
  ZURESULT CreateOutputObjects(ZuChannelConfig in_channelConfig, ZuAudioObjects& io_objects) override;
  void GetOutputObjects(ZuAudioObjects& io_objects) override;

  virtual ZuUInt16 GetMaxBufferLength() const;
  // A listener-relative emitter onto the caller's cleared matrix.
  virtual ZURESULT _Compute3DPositioning(const ZuWorldTransform& in_emitter, ZuReal32 in_fCenterPerc,
                                         ZuReal32 in_fSpread, ZuReal32 in_fFocus, ZuReal32* io_pVolumes,
                                         ZuChannelConfig in_inputConfig, ZuChannelMask in_uOutputMask,
                                         ZuChannelConfig in_outputConfig);
  virtual ZURESULT ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                               ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes);

  // Acquires, under the global lock, what the effect lists and every medium the bus names for this
  // slot (data indices until the bus answers all ones).
  void FetchMedia(CZuFxBase* in_pFx, bool in_bFromBus);

  CZuBusFX* m_pBusFX;
  ZU::CZuBusCtx* m_pBuxCtx;
};
