// Parameter objects of the sinks (system, background music, dummy) and of the system-output metadata
// attached to audio objects. Bank blocks are read through the bounded reader.
#pragma once

#include <new>

#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

class ZuSinkPluginParam : public IZuPluginParam {
 public:
  // An empty block keeps the defaults.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
};

class SystemSinkParams : public ZuSinkPluginParam {
 public:
  static constexpr ZuUInt16 s_DefaultMinAudioObjectThreshold = 32;
  static constexpr ZuUInt32 kBlockSize = 12;
  enum DirtyBit : ZuUInt8 {
    Dirty_Allow3DAudio = 0x01,
    Dirty_HeadphoneConfig = 0x02,
    Dirty_SurroundConfig = 0x04,
    Dirty_EnableObjects = 0x08,
    Dirty_MinAudioObjectThreshold = 0x10,
  };

  SystemSinkParams();

  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  // A block shorter than the packed 12 bytes is refused and the fields stay as they were.
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;

  bool m_bAllow3DAudio;
  bool m_bEnableObjects;
  ZuUInt8 m_uDirtyFlags;
  ZuChannelConfig m_headphoneConfig;
  ZuChannelConfig m_surroundConfig;
  ZuUInt16 m_uMinAudioObjectThreshold;
};

class BGMSinkParams : public IZuPluginParam {
 public:
  BGMSinkParams() : m_bDVRRecordable(true) {}

  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  // An empty block is refused; the flag stays.
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;

  bool m_bDVRRecordable;
};

class DummySinkParams : public ZuSinkPluginParam {
 public:
  DummySinkParams();

  ZURESULT SetParam(ZuPluginParamID, const void*, ZuUInt32) override { return ZU_Success; }
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void*, ZuUInt32) override { return ZU_Success; }

  Zu3DAudioSinkCapabilities m_Capabilities;
  bool m_bIs3DAudioAllowed;
};

enum ZuAudioObjectDestination : ZuUInt32 {
  eDefault = 0,
  eMainMix = 1,
  ePassthrough = 2,
  eSystemAudioObject = 3,
};

class ZuSystemOutputMeta : public IZuPluginParam {
 public:
  ZuSystemOutputMeta() : m_paramChangeHandler(0) { NonRTPC.eDestination = eDefault; }

  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  // A block shorter than its u32 is refused; the destination stays.
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;

  ZuAudioObjectDestination GetDeviceDestination() const { return NonRTPC.eDestination; }

  ZuUInt8 m_paramChangeHandler;
  struct {
    ZuAudioObjectDestination eDestination;
  } NonRTPC;
};

IZuPluginParam* ZuCreateSystemSinkParam(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* ZuCreateBGMSinkParam(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* ZuCreateDummySinkParam(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuSystemOutputMeta(IZuPluginMemAlloc* in_pAllocator);

// Constructs T in memory from the allocator; null when it has none. Destroy frees it there.
template <typename T, typename... Args>
T* ZuPluginNew(IZuPluginMemAlloc* in_pAllocator, Args&&... in_args) {
  if (!in_pAllocator) return nullptr;
  void* p = ZU::ZuPluginAllocFor<T>(in_pAllocator, 1, __FILE__, __LINE__);
  return p ? new (p) T(static_cast<Args&&>(in_args)...) : nullptr;
}
template <typename T>
void ZuPluginDelete(IZuPluginMemAlloc* in_pAllocator, T* in_p) {
  in_p->~T();
  in_pAllocator->Free(in_p);
}
