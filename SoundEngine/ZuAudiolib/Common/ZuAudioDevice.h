// The audio-device share set: what an output device is made of, as a bank's item gives it. Effect
// settings for the sink plug-in (its ID, parameter object, media, curves, states and property
// values), then the slots of the device effects applied to the device's final mix, which actions may
// replace through a global override set without touching the authored slots. Every change is passed
// to the lower engine, which rebuilds or bypasses the effect chain of each device using the set.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "ZU/SoundEngine/Common/ZuSISOwner.h"

class CZuAudioDevice : public CZuFxBase, public IZuEffectSlotsOwner {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::FxAudioDevice;
  static constexpr ZuMemPoolId kMemId = ZuMemID_Structure;

  // Null when out of memory.
  static CZuAudioDevice* Create() { return ZuNewIndexable<CZuAudioDevice>(); }
  bool RemoveFromIndex() override { return InternalRemove(kKind); }
  bool IsShareSet() const override { return true; }

  // The effect settings, then (when they read) the device effects' slot block; whatever the result,
  // the lower engine hears of the bypasses. The first failure.
  ZURESULT SetInitialValues(ZuReadCursor in_body) override;

  // The slots in force: the global override set's when it exists, else the authored ones (empty
  // without any).
  const ZuEffectSlots& GetEffectSlots() const;
  // The effect of the slot after overrides, with one reference for the caller; null when none.
  CZuFxBase* GetAudioDeviceEffect(ZuUInt32 in_uSlot) const;
  ZuUniqueID GetEffectID(ZuUInt32 in_uSlot) const;
  void GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc) const;
  bool GetBypassAll() const { return GetEffectSlots().GetBypassAll(); }
  bool GetBypassEffect(ZuUInt32 in_uSlot) const { return GetEffectSlots().GetBypassEffect(in_uSlot % 256); }
  const ZuOwnedEffectSlots& EffectSlots() const { return m_effectSlots; }

  // The authored slot; at a level at least the slots' the override set records the effect too.
  ZURESULT SetFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet, SharedSetOverride in_eLevel);
  ZURESULT UpdateEffects(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates, SharedSetOverride in_eLevel);
  ZURESULT SetBypassFX(ZuUInt32 in_uSlot, bool in_bBypass);
  ZURESULT SetBypassAll(bool in_bBypass);
  // An action's replacement of one slot's effect, or the authored one given back.
  void OverrideFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet);
  void ResetOverrideFX(ZuUInt32 in_uSlot);
  // The global override set, created (from the authored slots) when absent; null when out of memory.
  CZuSIS* GetOrCreateSIS();

  // The lower engine rebuilds the slot's effect on every device using the set.
  virtual void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) override;
  // The bypass-all state of the slots in force, then each slot's bypass in slot order.
  virtual void UpdateBypass();
  void BeforeEffectsUpdate() override {}

  // The loaded share set of that ID, with one reference for the caller; null when none is loaded.
  static CZuAudioDevice* Find(ZuUniqueID in_shareSetID);
  // The sink plug-in of a loaded share set; false when none is loaded under that ID.
  static bool FindSinkPlugin(ZuUniqueID in_shareSetID, ZuPluginID& out_pluginKey);

  CZuAudioDevice();
  ~CZuAudioDevice() override;

  ZuOwnedEffectSlots m_effectSlots;
  CZuSISOwner m_sisOwner;

 private:
  // Writes the slot's effect into the override set; true when it changed there.
  bool WriteOverride(CZuSIS& io_sis, ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet);
};
