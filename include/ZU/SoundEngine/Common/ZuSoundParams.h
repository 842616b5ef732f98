// The mix parameters gathered for a voice from its node, the node's ancestors and its output bus:
// the summed float slots, the contributions kept apart under the Maximum filter behaviour, the mute
// ratios of overrides and the random offsets drawn from the nodes' ranges.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"

#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuDynamicNodeParams.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuPropBundle.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

// The property IDs the action-side list leaves out.
enum ZuPropIDsRest : ZuPropID {
  ZuPropID_MakeUpGain = 5,
  ZuPropID_Priority = 6,
  ZuPropID_MuteRatio = 7,
  ZuPropID_UserAuxSendVolume0 = 8,
  ZuPropID_UserAuxSendVolume1 = 9,
  ZuPropID_UserAuxSendVolume2 = 10,
  ZuPropID_UserAuxSendVolume3 = 11,
  ZuPropID_GameAuxSendVolume = 12,
  ZuPropID_OutputBusVolume = 13,
  ZuPropID_OutputBusHPF = 14,
  ZuPropID_OutputBusLPF = 15,
  ZuPropID_UserAuxSendLPF0 = 16,
  ZuPropID_UserAuxSendLPF1 = 17,
  ZuPropID_UserAuxSendLPF2 = 18,
  ZuPropID_UserAuxSendLPF3 = 19,
  ZuPropID_UserAuxSendHPF0 = 20,
  ZuPropID_UserAuxSendHPF1 = 21,
  ZuPropID_UserAuxSendHPF2 = 22,
  ZuPropID_UserAuxSendHPF3 = 23,
  ZuPropID_GameAuxSendLPF = 24,
  ZuPropID_GameAuxSendHPF = 25,
  ZuPropID_ReflectionBusVolume = 26,
  ZuPropID_HDRBusThreshold = 27,
  ZuPropID_HDRBusRatio = 28,
  ZuPropID_HDRBusReleaseTime = 29,
  ZuPropID_HDRActiveRange = 30,
  ZuPropID_MidiTransposition = 31,
  ZuPropID_MidiVelocityOffset = 32,
  ZuPropID_PlaybackSpeed = 33,
  ZuPropID_InitialDelay = 34,
  ZuPropID_Positioning_Pan_X_2D = 35,
  ZuPropID_Positioning_Pan_Y_2D = 36,
  ZuPropID_Positioning_Pan_Z_2D = 37,
  ZuPropID_Positioning_Pan_X_3D = 38,
  ZuPropID_Positioning_Pan_Y_3D = 39,
  ZuPropID_Positioning_Pan_Z_3D = 40,
  ZuPropID_Positioning_CenterPercent = 41,
  ZuPropID_Positioning_TypeBlend = 42,
  ZuPropID_Positioning_EnableAttenuation = 43,
  ZuPropID_Positioning_Cone_AttenuationOnOff = 44,
  ZuPropID_Positioning_Cone_Attenuation = 45,
  ZuPropID_Positioning_Cone_LPF = 46,
  ZuPropID_Positioning_Cone_HPF = 47,
  ZuPropID_BypassFX = 48,
  ZuPropID_BypassAllFX = 49,
  ZuPropID_Available_0 = 50,
  ZuPropID_Available_1 = 51,
  ZuPropID_Available_2 = 52,
  ZuPropID_MaxNumInstances = 53,
  ZuPropID_BypassAllMetadata = 54,
  ZuPropID_PlayMechanismSpecialTransitionsValue = 55,
  ZuPropID_PriorityDistanceOffset = 56,
  ZuPropID_DialogueMode = 60,
  ZuPropID_HDRBusGameParam = 61,
  ZuPropID_HDRBusGameParamMin = 62,
  ZuPropID_HDRBusGameParamMax = 63,
  ZuPropID_LoopStart = 64,
  ZuPropID_LoopEnd = 65,
  ZuPropID_TrimInTime = 66,
  ZuPropID_TrimOutTime = 67,
  ZuPropID_FadeInTime = 68,
  ZuPropID_FadeOutTime = 69,
  ZuPropID_FadeInCurve = 70,
  ZuPropID_FadeOutCurve = 71,
  ZuPropID_LoopCrossfadeDuration = 72,
  ZuPropID_CrossfadeUpCurve = 73,
  ZuPropID_CrossfadeDownCurve = 74,
  ZuPropID_MidiTrackingRootNote = 75,
  ZuPropID_MidiPlayOnNoteType = 76,
  ZuPropID_MidiKeyRangeMin = 77,
  ZuPropID_MidiKeyRangeMax = 78,
  ZuPropID_MidiVelocityRangeMin = 79,
  ZuPropID_MidiVelocityRangeMax = 80,
  ZuPropID_MidiChannelMask = 81,
  ZuPropID_MidiTempoSource = 82,
  ZuPropID_MidiTargetNode = 83,
  ZuPropID_Loop = 84,
  ZuPropID_AttenuationID = 85,
};

// True for the properties held in decibels (transitions move them in that domain).
extern const bool g_ZuPropDecibel[ZuPropID_NUM];

enum ZuParamUpdateSrcType : ZuUInt8 {
  ZuParamUpdateSrcType_None = 0,
  ZuParamUpdateSrcType_Base = 1,
  ZuParamUpdateSrcType_Rtpc = 2,
  ZuParamUpdateSrcType_State = 3,
  ZuParamUpdateSrcType_Music = 4,
  ZuParamUpdateSrcType_Other = 5,
};

// Who contributed a value kept apart from the sums.
struct ZuParamUpdatesKey {
  ZuUInt8 propID = 0;
  ZuParamUpdateSrcType srcType = ZuParamUpdateSrcType_None;
  bool bIsBus = false;
  ZuUInt32 sourceID = 0;
  ZuUniqueID nodeID = 0;

  bool operator<(const ZuParamUpdatesKey& in_r) const {
    if (propID != in_r.propID) return propID < in_r.propID;
    if (srcType != in_r.srcType) return srcType < in_r.srcType;
    if (bIsBus != in_r.bIsBus) return bIsBus < in_r.bIsBus;
    if (sourceID != in_r.sourceID) return sourceID < in_r.sourceID;
    return nodeID < in_r.nodeID;
  }
  bool operator==(const ZuParamUpdatesKey& in_r) const {
    return propID == in_r.propID && srcType == in_r.srcType && bIsBus == in_r.bIsBus &&
           sourceID == in_r.sourceID && nodeID == in_r.nodeID;
  }
};

struct ZuParamUpdatesItem {
  ZuParamUpdatesKey key;
  ZuReal32 value = 0.f;
};

typedef ZuSortedKeyArray<ZuParamUpdatesKey, ZuParamUpdatesItem, ZuArrayAllocatorNoAlign<ZuMemID_Object>>
    ZuParamUpdates;

// The source of curve contributions: the curve ID replaces sourceID per curve.
struct ZuParamUpdateSrcInfo {
  ZuParamUpdateSrcType type = ZuParamUpdateSrcType_None;
  ZuUniqueID nodeID = 0;
  bool bIsBus = false;
  ZuUInt32 sourceID = 0;
};

struct ZuSoundParams {
  static constexpr ZuUInt32 kNumSlots = 26;
  static constexpr ZuUInt8 kNoSlot = 0xFF;
  // The slot of each property 0-30; kNoSlot for the ones that have none.
  static constexpr ZuUInt8 s_PropToIdx[31] = {
      0,  1,  2,  3,  4,  5,  kNoSlot, kNoSlot, 6,  7,  8,  9,  10, 11, 12, 13,
      14, 15, 16, 17, 18, 19, 20,      21,      22, 23, 24, kNoSlot, kNoSlot, kNoSlot, 25,
  };
  // Bit n: property n has a slot (checked against the table below the struct).
  static constexpr ZuPropertyBitArray kSlotProps = 0x47FFFF3Full;
  // The properties that are filters, which the Maximum behaviour keeps apart.
  static constexpr ZuPropertyBitArray kFilterProps =
      1ull << ZuPropID_LPF | 1ull << ZuPropID_HPF | 3ull << ZuPropID_OutputBusHPF | 0xFFull << ZuPropID_UserAuxSendLPF0 |
      3ull << ZuPropID_GameAuxSendLPF;
  static constexpr ZuPropertyBitArray kVoiceRequest = 1ull << ZuPropID_Volume | 1ull << ZuPropID_Pitch |
                                                       1ull << ZuPropID_LPF | 1ull << ZuPropID_HPF |
                                                       1ull << ZuPropID_MakeUpGain;

  ZuSoundParams() { ClearSlots(); }

  // The state a voice's computation starts from: zeroed slots and flags, the voice's request.
  void Reset(bool in_bHdr);
  // Takes every value of the other; ZU_InsufficientMemory when its kept-apart entries cannot be
  // copied, in which case nothing changed.
  ZURESULT Copy(const ZuSoundParams& in_r);
  void ClearSlots() {
    fVolume = fPitch = fLPF = fHPF = fBusVolume = fMakeUpGain = 0.f;
    fUserAuxSendVolume0 = fUserAuxSendVolume1 = fUserAuxSendVolume2 = fUserAuxSendVolume3 = 0.f;
    fGameAuxSendVolume = fOutputBusVolume = fOutputBusHPF = fOutputBusLPF = 0.f;
    fUserAuxSendLPF0 = fUserAuxSendLPF1 = fUserAuxSendLPF2 = fUserAuxSendLPF3 = 0.f;
    fUserAuxSendHPF0 = fUserAuxSendHPF1 = fUserAuxSendHPF2 = fUserAuxSendHPF3 = 0.f;
    fGameAuxSendLPF = fGameAuxSendHPF = fReflectionBusVolume = fHDRActiveRange = 0.f;
  }

  // The slots are the 26 floats from fVolume on, in their order (checked beside ZeroProps): a slot
  // is an offset, not a member pointer to load first.
  ZuReal32* Slots() { return reinterpret_cast<ZuReal32*>(reinterpret_cast<char*>(this) + offsetof(ZuSoundParams, fVolume)); }
  const ZuReal32* Slots() const { return const_cast<ZuSoundParams*>(this)->Slots(); }
  ZuReal32& Slot(ZuUInt32 in_uSlot) { return Slots()[in_uSlot]; }
  ZuReal32 Slot(ZuUInt32 in_uSlot) const { return Slots()[in_uSlot]; }
  // The property's slot, or null for a property without one.
  ZuReal32* PropSlot(ZuUInt32 in_prop) {
    return in_prop < 31 && s_PropToIdx[in_prop] != kNoSlot ? &Slot(s_PropToIdx[in_prop]) : nullptr;
  }
  bool Requested(ZuUInt32 in_prop) const { return in_prop < 64 && (Request & (1ull << in_prop)) != 0; }
  void SetRequest(ZuPropertyBitArray in_bits) { Request |= in_bits; }
  void ClearRequest(ZuPropertyBitArray in_bits) { Request &= ~in_bits; }
  void ZeroProps(ZuPropertyBitArray in_bits);
  // The same for a group known when compiling: plain stores, which the compiler merges, in place
  // of a walk over the slot bits.
  template <ZuPropertyBitArray kBits>
  void ZeroProps() {
    ZeroSlots<SlotBits(kBits)>();
  }
  // The slot bits of properties: 0-5 keep their place, 8-26 sit two lower, 30 is the last.
  static constexpr ZuUInt32 SlotBits(ZuPropertyBitArray in_props) {
    return (ZuUInt32)(in_props & 0x3Full) | (ZuUInt32)((in_props >> 2) & (0x7FFFFull << 6)) |
           (ZuUInt32)((in_props >> 5) & (1ull << 25));
  }

  // One contribution to a property with a slot. A value that is not finite is skipped; under
  // Maximum a filter's non-zero value goes to its entry in nonAdditiveValues instead of the slot
  // (dropped when the entry cannot be had).
  void Accumulate(ZuUInt32 in_prop, ZuReal32 in_fValue, const ZuParamUpdatesKey& in_key);
  // A non-zero value added to the entry of nonAdditiveValues under the key (made at 0 when missing,
  // dropped when it cannot be had).
  void KeepApart(const ZuParamUpdatesKey& in_key, ZuReal32 in_fValue);
  // What the own values of a node may add to: the requested properties that have a slot, those
  // of them that the Maximum behaviour keeps apart, and the ID whose values go straight to the
  // volume (256, no ID, when the volume is not requested or kept apart). A walk takes it again
  // when Request changes.
  struct OwnFilter {
    ZuPropertyBitArray wanted;
    ZuPropertyBitArray apart;
    ZuUInt32 uVolumeID;
  };
  OwnFilter OwnValuesFilter() const {
    const ZuPropertyBitArray wanted = Request & kSlotProps;
    const ZuPropertyBitArray apart =
        ZuFilterBehavior::g_behavior == ZuFilterBehavior::Maximum ? nonAdditiveProps & wanted : 0;
    const bool bVolume = ((wanted & ~apart) >> ZuPropID_Volume) & 1;
    return {wanted, apart, bVolume ? (ZuUInt32)ZuPropID_Volume : 256u};
  }
  // The same for every entry of a node's own property bundle, inline: every walk of a voice adds
  // one per node and bus. A value that Maximum keeps apart goes to in_keepApart(prop, value).
  template <class KeepApart>
  void AccumulateOwn(const ZuPropBundle<ZuPropValue, ZuMemID_Object>& in_props, KeepApart in_keepApart) {
    AccumulateOwn(in_props, OwnValuesFilter(), fVolume, in_keepApart);
  }
  // The same under a filter taken beforehand, with the volume summed into io_fVolume: a walk up
  // many buses keeps both in registers instead of reloading them at every bus.
  template <class KeepApart>
  void AccumulateOwn(const ZuPropBundle<ZuPropValue, ZuMemID_Object>& in_props, const OwnFilter& in_filter,
                     ZuReal32& io_fVolume, KeepApart in_keepApart) {
    const ZuUInt8* const pBlock = in_props.m_pProps;
    const ZuUInt32 n = in_props.Count();
    const ZuUInt32 uValues = in_props.ValuesOffset(n);
    for (ZuUInt32 i = 0; i < n; ++i) {
      // Indexed from the block inside the loop: an empty bundle has no block to point into.
      const ZuUInt32 prop = pBlock[1 + i];
      const ZuPropValue* pValues = reinterpret_cast<const ZuPropValue*>(pBlock + uValues);
      // The volume, in nearly every bundle, takes the shortest way.
      if (prop == in_filter.uVolumeID) {
        if (Finite(pValues[i])) io_fVolume += pValues[i].fValue;
        continue;
      }
      if (prop > 30 || !((in_filter.wanted >> prop) & 1) || !Finite(pValues[i])) continue;
      if ((in_filter.apart >> prop) & 1)
        in_keepApart(prop, pValues[i].fValue);
      else
        Slot(s_PropToIdx[prop]) += pValues[i].fValue;
    }
  }
  // Not finite: all exponent bits set.
  static bool Finite(ZuPropValue in_v) { return (in_v.iValue & 0x7F800000) != 0x7F800000; }

 private:
  template <ZuUInt32 kSlots>
  void ZeroSlots() {
    if constexpr (kSlots != 0) {
      Slot((ZuUInt32)__builtin_ctz(kSlots)) = 0.f;
      ZeroSlots<kSlots & (kSlots - 1)>();
    }
  }

 public:

  ZuReal32 fVolume, fPitch, fLPF, fHPF, fBusVolume, fMakeUpGain;
  ZuReal32 fUserAuxSendVolume0, fUserAuxSendVolume1, fUserAuxSendVolume2, fUserAuxSendVolume3;
  ZuReal32 fGameAuxSendVolume, fOutputBusVolume, fOutputBusHPF, fOutputBusLPF;
  ZuReal32 fUserAuxSendLPF0, fUserAuxSendLPF1, fUserAuxSendLPF2, fUserAuxSendLPF3;
  ZuReal32 fUserAuxSendHPF0, fUserAuxSendHPF1, fUserAuxSendHPF2, fUserAuxSendHPF3;
  ZuReal32 fGameAuxSendLPF, fGameAuxSendHPF, fReflectionBusVolume, fHDRActiveRange;

  ZuParamUpdates nonAdditiveValues;
  ZuReal32 fFadeRatio = 1.f;
  ZuUniqueID aAuxSend[4] = {0, 0, 0, 0};
  ZuUniqueID reflectionsAuxBus = 0;
  ZuPropertyBitArray Request = 0;           // bit n: property n comes from the node being visited
  ZuPropertyBitArray nonAdditiveProps = 0;  // filters that may be kept apart
  ZuInt16 iBypassAllFX = 0;

  bool bGameDefinedAuxEnabled = false;
  bool bGameDefinedServiced = false;
  bool bUserDefinedServiced = false;
  bool bOutputBusParamServiced = false;
  bool bSpatialAudioServiced = false;
  bool bNormalizeLoudness = false;
  bool bNormalizationServiced = false;
  bool bHdrServiced = false;
  bool bEnableEnvelope = false;
  bool bBypassServiced = false;
  bool bNonAdditiveDirty = false;
};

namespace ZuSoundParamsCheck {
constexpr ZuPropertyBitArray SlotProps() {
  ZuPropertyBitArray bits = 0;
  for (ZuUInt32 i = 0; i < 31; ++i)
    if (ZuSoundParams::s_PropToIdx[i] != ZuSoundParams::kNoSlot) bits |= 1ull << i;
  return bits;
}
static_assert(ZuSoundParams::kSlotProps == SlotProps(), "kSlotProps must follow s_PropToIdx");
}  // namespace ZuSoundParamsCheck

// The random offsets a voice's nodes drew from their ranges.
struct ZuPBIModValues {
  ZuReal32 VolumeOffset = 0.f;
  ZuReal32 MakeUpGainOffset = 0.f;
  ZuReal32 PitchOffset = 0.f;
  ZuReal32 LPFOffset = 0.f;
  ZuReal32 HPFOffset = 0.f;
};

struct ZuMutedMapItem {
  const void* m_Identifier = nullptr;  // the node
  ZuUInt32 m_bIsGlobal : 1;
  ZuUInt32 m_bIsPersistent : 1;
  ZuUInt32 m_eReason : 6;  // ZuDeltaType

  ZuMutedMapItem() : m_bIsGlobal(0), m_bIsPersistent(0), m_eReason(ZuDelta_None) {}
  // Entries are the same when they name the same node at the same scope.
  bool SameEntry(const ZuMutedMapItem& in_r) const {
    return m_Identifier == in_r.m_Identifier && m_bIsGlobal == in_r.m_bIsGlobal;
  }
};

struct ZuMutedMapEntry {
  ZuMutedMapItem key;
  ZuReal32 fRatio = 1.f;
};

struct ZuMutedMap : public ZuArray<ZuMutedMapEntry, const ZuMutedMapEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> {
  // Replaces the ratio of the same entry or appends one; dropped when the map cannot grow.
  void SetRatio(const ZuMutedMapItem& in_item, ZuReal32 in_fRatio);
  const ZuMutedMapEntry* Find(const ZuMutedMapItem& in_item) const;
};

class CZuParameterNodeBase;
class IZuModulatorXfrmProvider;

// A node whose curves reference modulators that the voice must trigger, with those modulators.
struct ZuModulatorToTrigger {
  CZuParameterNodeBase* pTargetNode = nullptr;
  const IZuModulatorXfrmProvider* pXfrmProvider = nullptr;
  ZuModulatorScope eNarrowestSupportedScope = ZuModulatorScope_Voice;
  ZuModulatorArray modulators;
};
template <>
struct ZuIsTriviallyRelocatable<ZuModulatorToTrigger> : std::true_type {};
struct ZuModulatorToTriggerArray
    : public ZuArray<ZuModulatorToTrigger, const ZuModulatorToTrigger&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> {};
