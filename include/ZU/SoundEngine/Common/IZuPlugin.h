// The interfaces every plug-in implements and the engine calls across a library boundary. Slot
// orders and record layouts are shared with separately built libraries: change neither.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ZuAudioObjects;

namespace ZU {
class IZuEffectPluginContext;
class IZuSourcePluginContext;
}

// The build versions a host accepts; plug-ins report the last one.
#define ZU_PLUGIN_BUILD_VERSION_MIN 517633u
#define ZU_PLUGIN_BUILD_VERSION 517889u

// What a plug-in reports about itself. The host fills the defaults before asking; a plug-in writes
// only what differs.
struct ZuPluginInfo {
  ZuPluginInfo()
      : eType(ZuPluginTypeNone),
        uBuildVersion(0),
        bIsInPlace(true),
        bCanChangeRate(false),
        bReserved(false),
        bCanProcessObjects(false),
        bIsDeviceEffect(false),
        bCanRunOnObjectConfig(true),
        bUsesGainAttribute(false) {}

  ZuPluginType eType;
  ZuUInt32 uBuildVersion;
  bool bIsInPlace;
  bool bCanChangeRate;
  bool bReserved;
  bool bCanProcessObjects;
  bool bIsDeviceEffect;
  bool bCanRunOnObjectConfig;
  bool bUsesGainAttribute;
};
static_assert(sizeof(ZuPluginType) == 4, "the plug-in type is 32 bits wide across libraries");
static_assert(offsetof(ZuPluginInfo, uBuildVersion) == 4 && offsetof(ZuPluginInfo, bIsInPlace) == 8 &&
                  offsetof(ZuPluginInfo, bUsesGainAttribute) == 14 && sizeof(ZuPluginInfo) == 16,
              "ZuPluginInfo layout is shared with plug-in libraries");

typedef ZuInt16 ZuPluginParamID;

class IZuRTPCSubscriber {
 public:
  virtual ~IZuRTPCSubscriber() {}
};

class IZuPluginParam : public IZuRTPCSubscriber {
 public:
  virtual ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) = 0;
  virtual IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) = 0;
  virtual ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) = 0;
  virtual ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) = 0;
  virtual ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) = 0;
};

class IZuPlugin {
 public:
  virtual ~IZuPlugin() {}
  // Destroys the plug-in through the allocator it was created with.
  virtual ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) = 0;
  virtual ZURESULT Reset() = 0;
  virtual ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) = 0;
  virtual bool SupportMediaRelocation() const { return false; }
  virtual ZURESULT RelocateMedia(ZuUInt8* /*in_pNewMedia*/, ZuUInt8* /*in_pOldMedia*/) { return ZU_NotImplemented; }
};

class IZuEffectPlugin : public IZuPlugin {
 public:
  // An in-place effect must leave io_rFormat as it was.
  virtual ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                        IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) = 0;
};

class IZuInPlaceEffectPlugin : public IZuEffectPlugin {
 public:
  virtual void Execute(ZuAudioBuffer* io_pBuffer) = 0;
  virtual ZURESULT TimeSkip(ZuUInt32 in_uFrames) = 0;
};

class IZuOutOfPlaceEffectPlugin : public IZuEffectPlugin {
 public:
  virtual void Execute(ZuAudioBuffer* in_pBuffer, ZuUInt32 in_uInOffset, ZuAudioBuffer* out_pBuffer) = 0;
  virtual ZURESULT TimeSkip(ZuUInt32& io_uFrames) = 0;
};

class IZuInPlaceObjectPlugin : public IZuEffectPlugin {
 public:
  virtual void Execute(const ZuAudioObjects& io_objects) = 0;
};

class IZuOutOfPlaceObjectPlugin : public IZuEffectPlugin {
 public:
  virtual void Execute(const ZuAudioObjects& in_objects, const ZuAudioObjects& out_objects) = 0;
};

// A plug-in that generates a voice's samples. Durations are in milliseconds, the envelope linear.
class IZuSourcePlugin : public IZuPlugin {
 public:
  virtual ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSourcePluginContext* in_pContext,
                        IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) = 0;
  virtual ZuReal32 GetDuration() const = 0;
  virtual ZuReal32 GetEnvelope() const { return 1.f; }
  virtual ZURESULT StopLooping() { return ZU_Success; }
  virtual ZURESULT Seek(ZuUInt32 /*in_uPosition*/) { return ZU_Success; }
  // ZU_NotImplemented: the host produces the frames and throws them away.
  virtual ZURESULT TimeSkip(ZuUInt32& /*io_uFrames*/) { return ZU_NotImplemented; }
  // Fills the buffer's planes and sets its valid frames and eState.
  virtual void Execute(ZuAudioBuffer* io_pBuffer) = 0;
};
