// The attenuation curves a plug-in reads for an audio object: which curve stands for each use (the
// attenuation's own, the project's default, or none) and copies of them through the plug-in's
// allocator.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"

namespace ZuAudioObjectAttenuation {

// The custom metadata entry that carries a voice's behavioural context.
constexpr ZuPluginID kMetadataKey = kZuAudioObjectAttenuationKey;

// The attenuation the object's voice applies (its context's last attenuation entry, attenuation
// enabled), or null; held for as long as this lives.
class Of {
 public:
  explicit Of(const ZuAudioObject& in_object);
  ~Of();
  Of(const Of&) = delete;
  Of& operator=(const Of&) = delete;
  operator CZuAttenuation*() const { return m_pAttenuation; }
  CZuAttenuation* operator->() const { return m_pAttenuation; }

 private:
  CZuAttenuation* m_pAttenuation = nullptr;
  bool m_bRelease = false;
};
// The curve that stands for a use: the attenuation's own (null without points), the project's
// default for 254 (null when disabled or without points), null for 255.
const CZuConversionTable* SelectCurve(const CZuAttenuation& in_attenuation, ZuUInt32 in_uCurveType);
// One entry per set bit of the mask, in bit order; without an attenuation every entry is null. A
// copy that cannot be made ends the walk: it and every later entry are null, and the answer is false.
bool ExtractCurves(IZuPluginMemAlloc* in_pAllocator, const CZuAttenuation* in_pAttenuation, ZuUInt32 in_uMask,
                   CZuConversionTable** out_pCurves);
void Delete(IZuPluginMemAlloc* in_pAllocator, CZuConversionTable*& io_pCurve);

}  // namespace ZuAudioObjectAttenuation
