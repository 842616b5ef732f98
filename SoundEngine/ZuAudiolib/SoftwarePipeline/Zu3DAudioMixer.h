// One frame of audio objects sorted and mixed over an object registry: each object is triaged to a
// system object (handed to the sink), the passthrough mix or the main mix, and what is not a system
// object is panned into its mix with the record's volume ramp from the previous frame's matrix.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuAudioObjectRegistry.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"

class Zu3DAudioMixer {
 public:
  // in_pPassthroughMix and in_pAudioObjects may be null (no passthrough mix, no system objects wanted).
  Zu3DAudioMixer(ZuAudioObjectRegistry& in_registry, ZuAudioBuffer* in_pMainMix, ZuAudioBuffer* in_pPassthroughMix,
                 ZuAudioObjects* in_pAudioObjects, const Zu3DAudioSinkCapabilities& in_caps);

  // Kept for monitoring of the objects the sink's limit turns away (nothing is posted).
  void EnableObjectLimitReporting(ZuGameObjectID in_gameObjectID, ZuUniqueID in_busID);

  // A bus's objects for a device.
  void TriageAndMix(CZuBusFX::ArrayObjects& io_objects, ZU::IZuSinkPluginContext* in_pContext);
  // A mixer plug-in's objects.
  void TriageAndMix(const ZuAudioObjects& in_objects, ZU::IZuMixerPluginContext* in_pContext);

  // Above this the frame's matrix comes from the temporary allocator instead of the stack.
  static constexpr ZuUInt32 kMaxStackMatrixBytes = 16 * 1024;

  bool IsReportingEnabled() const { return m_bEnableReporting; }
  ZuGameObjectID ReportedGameObject() const { return m_uGameObjectID; }
  ZuUniqueID ReportedBus() const { return m_uFenvoObjectID; }

 private:
  // Triage and record of one object; the channel count it adds to the mixes (0 for none).
  ZuUInt32 TriageObject(ZuAudioBuffer& io_buffer, ZuAudioObject& io_object);
  template <class Context>
  void Mix(ZuUInt32 in_uMaxInputChannels, Context* in_pContext);
  template <class Context>
  void MixRecordsToOutputs(ZuAudioObjectRegistry::ArrayRecords& io_records, ZuReal32* in_pMatrix,
                           Context* in_pContext);
  bool PassthroughUsable() const;

  ZuAudioObjectRegistry* m_pRegistry;
  ZuAudioBuffer* m_pMainMix;
  ZuAudioBuffer* m_pPassthroughMix;
  ZuAudioObjects* m_pAudioObjects;
  Zu3DAudioSinkCapabilities m_Capabilities;
  bool m_bEnableReporting;
  ZuGameObjectID m_uGameObjectID;
  ZuUniqueID m_uFenvoObjectID;
};
