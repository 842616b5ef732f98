// The audio-device share set: what an output device is made of, as a bank's item gives it. The sink
// plug-in's ID and its parameter object (initialised from the bank's block), the media, game-
// parameter curves, state properties and property base values of those parameters, and the slots
// of the device effects. Kept in the object index's table of audio devices.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"

class CZuAudioDevice : public CZuIndexableObj<CZuIndexable::FxAudioDevice>,
                       public CZuStateAware,
                       public IZuEffectSlotsOwner {
 public:
  static constexpr ZuPluginID kNoPlugin = 0xFFFFFFFF;

  struct PropertyValue {
    ZuUInt16 propertyId;
    ZuUInt8 rtpcAccum;  // ZuRtpcAccum; 0: not driven
    ZuReal32 fValue;
  };

  // Null when out of memory.
  static CZuAudioDevice* Create();

  // The item body from its ID: the effect settings (plug-in ID, parameter block, media, curves,
  // state chunk, property values), then the device effects' slot block. ZU_BankReadError for bytes
  // that do not hold what they count; the parameter object's own refusal of its block; ZU_Fail or
  // ZU_InsufficientMemory when memory runs out. A plug-in that is not registered keeps only its ID.
  ZURESULT SetInitialValues(ZuReadCursor in_body);

  // The sink's plug-in ID (kNoPlugin when none) and the parameter object read for it (or null).
  ZuPluginID GetFXID() const { return m_FXID; }
  IZuPluginParam* GetFXParam() const { return m_pParam; }
  ZuUInt32 GetMediaCount() const { return m_media.Length(); }
  ZuUniqueID GetMediaID(ZuUInt32 in_uIndex) const { return in_uIndex < m_media.Length() ? m_media[in_uIndex] : 0; }
  ZuUInt32 GetPropertyCount() const { return m_propertyValues.Length(); }
  const PropertyValue& GetProperty(ZuUInt32 in_uIndex) const { return m_propertyValues[in_uIndex]; }
  const ZuRtpcCurveArray& RtpcCurves() const { return m_rtpcCurves; }
  const ZuOwnedEffectSlots& EffectSlots() const { return m_effectSlots; }

  // The loaded share set of that ID, with one reference for the caller; null when none is loaded.
  static CZuAudioDevice* Find(ZuUniqueID in_shareSetID);
  // The sink plug-in of a loaded share set; false when none is loaded under that ID.
  static bool FindSinkPlugin(ZuUniqueID in_shareSetID, ZuPluginID& out_pluginKey);

  // What the curve reader fills.
  ZURESULT ReserveRtpcCurves(ZuUInt32 in_uCount) { return m_rtpcCurves.Reserve(in_uCount); }
  ZURESULT AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints);

  // State properties of the parameters.
  StatePropertyArray* GetStateProperties() override { return &m_stateProperties; }
  bool EnsureStateData() override { return true; }
  StateGroupChunkList* GetStateChunks() override { return &m_stateChunks; }
  // The storage is part of the share set.
  bool HaveStateData() const override { return true; }

  // Device effects are rebuilt by the devices that use them; nothing runs them yet.
  void UpdateFX(ZuUInt32, CZuRegisteredObj*) override {}
  void BeforeEffectsUpdate() override {}

  CZuAudioDevice();
  ~CZuAudioDevice() override;

 private:
  ZURESULT ReadPlugin(ZuReadCursor& io_cur);
  ZURESULT ReadMedia(ZuReadCursor& io_cur);
  ZURESULT ReadPropertyValues(ZuReadCursor& io_cur);
  void TermParam();

  typedef ZuArray<ZuUniqueID, ZuUniqueID, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> MediaArray;
  typedef ZuArray<PropertyValue, const PropertyValue&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> PropertyArray;

  ZuPluginID m_FXID;
  IZuPluginParam* m_pParam;
  MediaArray m_media;
  ZuRtpcCurveArray m_rtpcCurves;
  StatePropertyArray m_stateProperties;
  StateGroupChunkList m_stateChunks;
  PropertyArray m_propertyValues;
  ZuOwnedEffectSlots m_effectSlots;
};
