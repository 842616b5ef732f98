// The interfaces of a sink, the plug-in at the end of an output device, and the contexts a device
// gives its sink and its device effects. Slot orders are shared with plug-in libraries.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"

struct ZuPositioningData;
struct ZuAudioObjects;

enum ZuSinkPluginType { ZuSinkPluginType_Sink = 0, ZuSinkPluginType_3DAudioSink = 1 };

namespace ZU {

class IZuSinkPluginContext : public IZuPluginContextBase {
 public:
  virtual bool IsPrimary() = 0;
  // Wakes the audio thread; only the primary device's sink may.
  virtual ZURESULT SignalAudioThread() = 0;
  virtual ZuUInt16 GetNumRefillsInVoice() = 0;
  virtual ZURESULT ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                      ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) = 0;
  virtual ZuPanningRule GetPanningRule() const = 0;
};

class IZuAudioDeviceEffectPluginContext : public IZuPluginContextBase {
 public:
  virtual ZURESULT ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                      ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) = 0;
};

}  // namespace ZU

class IZuSinkPluginBase : public IZuPlugin {
 public:
  // The sink writes back in io_rFormat.channelConfig the configuration it consumes.
  virtual ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSinkPluginContext* in_pContext,
                        IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) = 0;
  // ZU_Success with the buffers wanted now; ZU_Fail when the platform stream is lost.
  virtual ZURESULT IsDataNeeded(ZuUInt32& out_uNumFramesNeeded) = 0;
  virtual void OnFrameEnd() = 0;
  virtual bool IsStarved() = 0;
  virtual void ResetStarved() = 0;
  virtual ZuSinkPluginType GetSinkPluginType() const = 0;
};

class IZuSinkPlugin : public IZuSinkPluginBase {
 public:
  ZuSinkPluginType GetSinkPluginType() const override { return ZuSinkPluginType_Sink; }
  virtual void Consume(ZuAudioBuffer* in_pInputBuffer, ZuRamp in_gain) = 0;
};

class IZu3DAudioSinkPlugin : public IZuSinkPluginBase {
 public:
  ZuSinkPluginType GetSinkPluginType() const override { return ZuSinkPluginType_3DAudioSink; }
  virtual ZURESULT Get3DAudioCapabilities(Zu3DAudioSinkCapabilities& out_rCapabilities) = 0;
  virtual void Consume(ZuAudioBuffer* in_pMainMix, ZuAudioBuffer* in_pPassthroughMix,
                       const ZuAudioObjects& in_objects, ZuRamp in_gain) = 0;
};

// An effect on a device's whole output, run in slot order just before the sink; it may change the
// buffers, the objects and the gain ramp the sink will receive.
class IZuAudioDeviceEffectPlugin : public IZuPlugin {
 public:
  virtual ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuAudioDeviceEffectPluginContext* in_pContext,
                        IZuPluginParam* in_pParams, ZuAudioFormat& in_rFormat,
                        const Zu3DAudioSinkCapabilities& in_3dCapabilities) = 0;
  virtual void Execute(ZuAudioBuffer* io_pMainMix, ZuAudioBuffer* io_pPassthroughMix, ZuAudioObjects& io_objects,
                       ZuRamp& io_gain) = 0;
};
