// Mixes the audio objects of a bus into a speaker device's main buffer: each object through the
// panning of its positioning onto the device's configuration, with its gain ramp. The triage that
// hands objects to an object-based device is not here.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"

class Zu3DAudioMixer {
 public:
  explicit Zu3DAudioMixer(ZuAudioBuffer* in_pMainMix) : m_pMainMix(in_pMainMix) {}

  // The main mix is cleared over its maximum frames (all of them valid), then every object with
  // data is zero-padded and mixed into it. An object whose panning matrix cannot be had or computed
  // is left out of this frame.
  void TriageAndMix(CZuBusFX::ArrayObjects& io_objects, ZU::IZuSinkPluginContext* in_pContext);
  // The same for a mixer plug-in's objects, panned through the bus it runs on.
  void TriageAndMix(const ZuAudioObjects& in_objects, ZU::IZuMixerPluginContext* in_pContext);

 private:
  // False when the main mix has no memory; otherwise it is cleared, all frames valid.
  bool ClearMainMix();
  // in_pContext answers ComputePositioning (a sink's or a bus's context).
  template <class Context>
  void MixObject(ZuAudioBuffer& in_buffer, const ZuAudioObject& in_object, Context* in_pContext);

  ZuAudioBuffer* m_pMainMix;
};
