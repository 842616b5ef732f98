// Gathering a voice's mix parameters along its node's ancestors and its output bus.
#include <math.h>
#include <stddef.h>
#include <type_traits>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

// Indexed by property ID, so a property added in the middle shifts the entries after it. Entries
// beyond the 32 written out, if the enumeration has more, are false by the language's rules.
const bool g_ZuPropDecibel[ZuPropID_NUM] = {
    true,  false, false, false, true,  true,  false, false,  // 0-7
    true,  true,  true,  true,  true,  true,  false, false,  // 8-15
    false, false, false, false, false, false, false, false,  // 16-23
    false, false, true,  true,  false, false, true,  false,  // 24-31
};

namespace {
// Slot n is the float 4 x n bytes past fVolume: the members in slot order.
constexpr size_t kSlotOffsets[ZuSoundParams::kNumSlots] = {
    offsetof(ZuSoundParams, fVolume),           offsetof(ZuSoundParams, fPitch),
    offsetof(ZuSoundParams, fLPF),              offsetof(ZuSoundParams, fHPF),
    offsetof(ZuSoundParams, fBusVolume),        offsetof(ZuSoundParams, fMakeUpGain),
    offsetof(ZuSoundParams, fUserAuxSendVolume0), offsetof(ZuSoundParams, fUserAuxSendVolume1),
    offsetof(ZuSoundParams, fUserAuxSendVolume2), offsetof(ZuSoundParams, fUserAuxSendVolume3),
    offsetof(ZuSoundParams, fGameAuxSendVolume), offsetof(ZuSoundParams, fOutputBusVolume),
    offsetof(ZuSoundParams, fOutputBusHPF),     offsetof(ZuSoundParams, fOutputBusLPF),
    offsetof(ZuSoundParams, fUserAuxSendLPF0),  offsetof(ZuSoundParams, fUserAuxSendLPF1),
    offsetof(ZuSoundParams, fUserAuxSendLPF2),  offsetof(ZuSoundParams, fUserAuxSendLPF3),
    offsetof(ZuSoundParams, fUserAuxSendHPF0),  offsetof(ZuSoundParams, fUserAuxSendHPF1),
    offsetof(ZuSoundParams, fUserAuxSendHPF2),  offsetof(ZuSoundParams, fUserAuxSendHPF3),
    offsetof(ZuSoundParams, fGameAuxSendLPF),   offsetof(ZuSoundParams, fGameAuxSendHPF),
    offsetof(ZuSoundParams, fReflectionBusVolume), offsetof(ZuSoundParams, fHDRActiveRange),
};
// Checked while compiling: slot 3, for instance, must lie 12 bytes past slot 0. Moving a member or
// putting another between the slots stops the build, where a lookup by slot number would otherwise
// reach the wrong float.
constexpr bool SlotsAreContiguous() {
  for (ZuUInt32 i = 0; i < ZuSoundParams::kNumSlots; ++i)
    if (kSlotOffsets[i] != kSlotOffsets[0] + i * sizeof(ZuReal32)) return false;
  return true;
}
static_assert(std::is_standard_layout<ZuSoundParams>::value, "slots are found by offsetof");
static_assert(SlotsAreContiguous(), "the slot floats follow each other in slot order");
}  // namespace

// Prepares for a new walk. With the serviced flags false, GetAudioParameters lets the first
// entitled node settle each group, and with the slots at 0 the contributions can simply be added.
void ZuSoundParams::Reset(bool in_bHdr) {
  ClearSlots();
  nonAdditiveValues.RemoveAll();
  fFadeRatio = 1.f;
  for (ZuUniqueID& id : aAuxSend) id = 0;
  reflectionsAuxBus = 0;
  // The HDR range is asked for only when in_bHdr is set; without that bit the walk leaves its slot
  // and the envelope flag alone.
  Request = kVoiceRequest | (in_bHdr ? 1ull << ZuPropID_HDRActiveRange : 0);
  nonAdditiveProps = kFilterProps;
  iBypassAllFX = 0;
  bGameDefinedAuxEnabled = bGameDefinedServiced = bUserDefinedServiced = bOutputBusParamServiced = false;
  bSpatialAudioServiced = bNormalizeLoudness = bNormalizationServiced = bHdrServiced = false;
  bEnableEnvelope = bBypassServiced = bNonAdditiveDirty = false;
}

// The array copy is the one step that can fail, so it goes first: on failure the slots, requests
// and flags still hold their old values.
ZURESULT ZuSoundParams::Copy(const ZuSoundParams& in_r) {
  if (&in_r == this) return ZU_Success;
  if (nonAdditiveValues.Copy(in_r.nonAdditiveValues) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < kNumSlots; ++i) Slot(i) = in_r.Slot(i);
  fFadeRatio = in_r.fFadeRatio;
  for (ZuUInt32 i = 0; i < 4; ++i) aAuxSend[i] = in_r.aAuxSend[i];
  reflectionsAuxBus = in_r.reflectionsAuxBus;
  Request = in_r.Request;
  nonAdditiveProps = in_r.nonAdditiveProps;
  iBypassAllFX = in_r.iBypassAllFX;
  bGameDefinedAuxEnabled = in_r.bGameDefinedAuxEnabled;
  bGameDefinedServiced = in_r.bGameDefinedServiced;
  bUserDefinedServiced = in_r.bUserDefinedServiced;
  bOutputBusParamServiced = in_r.bOutputBusParamServiced;
  bSpatialAudioServiced = in_r.bSpatialAudioServiced;
  bNormalizeLoudness = in_r.bNormalizeLoudness;
  bNormalizationServiced = in_r.bNormalizationServiced;
  bHdrServiced = in_r.bHdrServiced;
  bEnableEnvelope = in_r.bEnableEnvelope;
  bBypassServiced = in_r.bBypassServiced;
  bNonAdditiveDirty = in_r.bNonAdditiveDirty;
  return ZU_Success;
}

namespace {
// Holds SlotBits to s_PropToIdx for properties 0 to 30: one with a slot must give that slot's
// single bit, and one without must give 0. A change to one of the two without the other stops the
// build.
constexpr bool SlotBitsMatchTable() {
  for (ZuUInt32 prop = 0; prop < 31; ++prop) {
    const ZuUInt8 slot = ZuSoundParams::s_PropToIdx[prop];
    if (ZuSoundParams::SlotBits(1ull << prop) != (slot == ZuSoundParams::kNoSlot ? 0u : 1u << slot)) return false;
  }
  return true;
}
static_assert(SlotBitsMatchTable(), "the slot bits follow the property table");
}  // namespace

// Takes the lowest set bit's index, zeroes that slot, then drops the bit with slots - 1: bits 1010
// clear slot 1, then slot 3. The loop condition also keeps 0 away from __builtin_ctz, whose result
// is undefined for it.
void ZuSoundParams::ZeroProps(ZuPropertyBitArray in_bits) {
  for (ZuUInt32 slots = SlotBits(in_bits); slots; slots &= slots - 1) Slot((ZuUInt32)__builtin_ctz(slots)) = 0.f;
}

// Out of line, off the common path of the walks.
__attribute__((noinline)) void ZuSoundParams::KeepApart(const ZuParamUpdatesKey& in_key, ZuReal32 in_fValue) {
  // A zero would change no sum, so it makes no entry and does not set the dirty flag.
  if (in_fValue == 0.f) return;
  bool bExists = false;
  // Values under the same key add up in one item: 10 and then 5 leave 15. A new item is zeroed
  // before the addition, and when none can be had the value is dropped.
  ZuParamUpdatesItem* pItem = nonAdditiveValues.Set(in_key, bExists);
  if (!pItem) return;
  if (!bExists) pItem->value = 0.f;
  pItem->value += in_fValue;
  bNonAdditiveDirty = true;
}

namespace {

// Accumulate, inlined where a walk adds many contributions.
inline void AddContribution(ZuSoundParams& io_params, ZuUInt32 in_prop, ZuReal32 in_fValue,
                            const ZuParamUpdatesKey& in_key) {
  ZuReal32* pSlot = io_params.PropSlot(in_prop);
  // One infinity or NaN would spoil the sum for the rest of the walk, so such a value is dropped,
  // as is a property without a slot.
  if (!pSlot || !isfinite(in_fValue)) return;
  // Under Maximum these properties are held per source, because once added into the slot the
  // single values could no longer be compared.
  if ((io_params.nonAdditiveProps >> in_prop) & 1 && ZuFilterBehavior::g_behavior == ZuFilterBehavior::Maximum)
    io_params.KeepApart(in_key, in_fValue);
  else
    *pSlot += in_fValue;
}

}  // namespace

void ZuSoundParams::Accumulate(ZuUInt32 in_prop, ZuReal32 in_fValue, const ZuParamUpdatesKey& in_key) {
  AddContribution(*this, in_prop, in_fValue, in_key);
}

const ZuMutedMapEntry* ZuMutedMap::Find(const ZuMutedMapItem& in_item) const {
  for (const ZuMutedMapEntry& e : *this)
    if (e.key.SameEntry(in_item)) return &e;
  return nullptr;
}

// Keeps one entry per item: a later ratio for the same item replaces the earlier one and is not
// multiplied with it.
void ZuMutedMap::SetRatio(const ZuMutedMapItem& in_item, ZuReal32 in_fRatio) {
  for (ZuMutedMapEntry& e : *this)
    if (e.key.SameEntry(in_item)) {
      e.fRatio = in_fRatio;
      return;
    }
  ZuMutedMapEntry entry;
  entry.key = in_item;
  entry.fRatio = in_fRatio;
  AddLast(entry);
}

namespace {

// Fills the key that KeepApart files a value under, for state and RTPC sources as well as base
// values. The source ID and node ID are what keep two contributors to the same property apart.
ZuParamUpdatesKey BaseKey(ZuUInt32 in_prop, ZuParamUpdateSrcType in_eType, bool in_bIsBus, ZuUInt32 in_sourceID,
                          ZuUniqueID in_nodeID) {
  ZuParamUpdatesKey key;
  key.propID = (ZuUInt8)in_prop;
  key.srcType = in_eType;
  key.bIsBus = in_bIsBus;
  key.sourceID = in_sourceID;
  key.nodeID = in_nodeID;
  return key;
}

// The range test has to come first, since in_prop then serves as an index into s_PropToIdx.
bool Contributes(const ZuSoundParams& in_params, ZuUInt32 in_prop) {
  return in_prop <= ZuPropID_HDRActiveRange && in_params.Requested(in_prop) &&
         ZuSoundParams::s_PropToIdx[in_prop] != ZuSoundParams::kNoSlot;
}

// min + r x (max - min): the product in double, rounded to float before min is added; no draw
// when the range is empty.
ZuReal32 DrawOffset(ZuReal32 in_fMin, ZuReal32 in_fMax) {
  const ZuReal32 span = in_fMax - in_fMin;
  if (span == 0.f) return in_fMin;
  // With bounds -2 and 4, a draw of half the divisor gives -2 + 6 x 0.5 = 1.
  const ZuReal64 r = (ZuReal64)ZURANDOM::g_ZuRng.Random() / 2147483647.0;
  return in_fMin + (ZuReal32)((ZuReal64)span * r);
}

// With no parent left to ask, such a node settles the override groups still open even where its
// own override bit is off.
bool IsTop(const CZuParameterNodeBase& in_node) { return in_node.ParentNode() == nullptr; }

}  // namespace

// States come last because a multiplying or maximum state works on what the slot holds by then,
// including this node's own values and curves.
void CZuParameterNodeBase::GetPropAndRTPCAndState(ZuSoundParams& io_params, const ZuRTPCKey& in_key) {
  io_params.AccumulateOwn(m_props, [&](ZuUInt32 in_prop, ZuReal32 in_fValue) { KeepOwnValueApart(io_params, in_prop, in_fValue); });
  AddRtpcValues(io_params, in_key);
  AddStateValues(io_params);
}

void CZuParameterNodeBase::AddStateValues(ZuSoundParams& io_params) {
  const StateGroupChunkList* pChunks = GetStateChunks();
  if (!m_bUseState || !pChunks || !pChunks->pFirst) return;
  const StatePropertyArray& props = *GetStateProperties();
  for (const ZuStateGroupChunk* pChunk = pChunks->pFirst; pChunk; pChunk = pChunk->m_pNextStateAware) {
    for (const ZuStateGroupValue& v : pChunk->m_groupValues) {
      // Sorted by property: nothing past the mixed properties contributes.
      if (v.propertyID > ZuPropID_HDRActiveRange) break;
      if (!io_params.Requested(v.propertyID)) continue;
      ZuReal32* pSlot = io_params.PropSlot(v.propertyID);
      if (!pSlot) continue;
      // A property that the node's state properties do not list is added.
      ZuUInt8 accum = ZuRtpcAccum_Additive;
      for (const ZuStatePropertyInfo& info : props)
        if (info.propertyId == v.propertyID) accum = info.accumType;
      // Multiply and maximum change the running value in place, so their result depends on what
      // the nodes below have gathered: a slot at -6 with a state value of 0.5 becomes -3.
      if (accum == ZuRtpcAccum_Multiply) {
        *pSlot *= v.fValue;
      } else if (accum == ZuRtpcAccum_Maximum) {
        if (v.fValue > *pSlot) *pSlot = v.fValue;
      } else {
        // The state group is part of the key, so two groups on one node that set the same filter
        // stay separate under Maximum.
        io_params.Accumulate(v.propertyID,
                             v.fValue, BaseKey(v.propertyID, ZuParamUpdateSrcType_State, m_bIsBusCategory,
                                               pChunk->m_ulStateGroup, ID()));
      }
    }
  }
}

// ApplyAllSIS files its values under this same key, so under Maximum a node's own value and its
// transition value count as one source: 10 and 5 are kept as 15.
void CZuParameterNodeBase::KeepOwnValueApart(ZuSoundParams& io_params, ZuUInt32 in_prop, ZuReal32 in_fValue) {
  io_params.KeepApart(BaseKey(in_prop, ZuParamUpdateSrcType_Base, m_bIsBusCategory, 0, ID()), in_fValue);
}

void CZuParameterNodeBase::AddRtpcValues(ZuSoundParams& io_params, const ZuRTPCKey& in_key) {
  const ZuRtpcCurveArray* pCurves = RtpcCurves();
  if (!pCurves) return;
  ZuParamUpdateSrcInfo source;
  source.type = ZuParamUpdateSrcType_Rtpc;
  source.nodeID = ID();
  source.bIsBus = m_bIsBusCategory;
  EvaluateRtpcSoundParams(in_key, *pCurves, source, io_params);
}

void CZuParameterNodeBase::EvaluateRtpcSoundParams(const ZuRTPCKey& in_key, const ZuRtpcCurveArray& in_curves,
                                                   ZuParamUpdateSrcInfo& io_source, ZuSoundParams& io_params) {
  if (!g_pGameSyncMgr) return;
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it) {
    ZuRtpcCurve* pCurve = *it;
    // Sorted by parameter: nothing past the mixed properties contributes.
    if (pCurve->paramID > ZuPropID_HDRActiveRange) break;
    // Such modulators reach volume and make-up gain in the voice pipeline, not here.
    if (pCurve->rtpcType == ZuGameSyncType_Modulator &&
        (pCurve->paramID == ZuPropID_Volume || pCurve->paramID == ZuPropID_MakeUpGain) &&
        CZuModulatorMgr::SupportsAutomatedParams(pCurve->rtpcID))
      continue;
    // Tested before the curve is evaluated, which spares the work for a property that a node
    // further down has already settled.
    if (!io_params.Requested(pCurve->paramID)) continue;
    const ZuReal32 v = g_pGameSyncMgr->GetRtpcCurveValue(pCurve, in_key);
    io_source.sourceID = pCurve->curveID;
    if (!io_params.PropSlot(pCurve->paramID)) continue;
    // The curve ID alone names the source here: the node ID is 0 and the bus flag is false, unlike
    // in the keys for own and state values.
    io_params.Accumulate(pCurve->paramID, v,
                         BaseKey(pCurve->paramID, ZuParamUpdateSrcType_Rtpc, false, pCurve->curveID, 0));
  }
}

// The global values and the game object's add up. Their mutes do not replace each other, because
// the item's m_bIsGlobal differs.
void CZuParameterNodeBase::ApplyTransitionsOnProperties(ZuSoundParams& io_params, ZuMutedMap& io_muted,
                                                        const ZuRTPCKey& in_key) {
  if (const CZuSIS* pGlobal = m_sisOwner.GetGlobalSIS()) ApplyAllSIS(*pGlobal, nullptr, io_muted, io_params);
  if (in_key.pGameObj)
    if (const CZuSIS* pSIS = m_sisOwner.GetSIS(in_key.pGameObj)) ApplyAllSIS(*pSIS, in_key.pGameObj, io_muted, io_params);
}

void CZuParameterNodeBase::ApplyAllSIS(const CZuSIS& in_sis, CZuRegisteredObj*, ZuMutedMap& io_muted,
                                       ZuSoundParams& io_params) {
  const ZuUInt32 n = in_sis.m_values.Count();
  for (ZuUInt32 i = 0; i < n; ++i) {
    const ZuUInt32 prop = in_sis.m_values.ID(i);
    const ZuReal32 v = in_sis.m_values.Values()[i].fValue;
    if (prop == ZuPropID_MuteRatio) {
      // A ratio of 1 leaves the sound at full level, so it gets no entry in the map.
      if (v == 1.f || !isfinite(v)) continue;
      ZuMutedMapItem item;
      item.m_Identifier = this;
      item.m_bIsGlobal = &in_sis == m_sisOwner.GetGlobalSIS();
      item.m_bIsPersistent = 0;
      item.m_eReason = ZuDelta_Mute;
      io_muted.SetRatio(item, v);
    } else if (Contributes(io_params, prop)) {
      io_params.Accumulate(prop, v, BaseKey(prop, ZuParamUpdateSrcType_Base, m_bIsBusCategory, 0, ID()));
    }
  }
}

// Returns false, with out_iBypass untouched, when this node has no say; the caller then leaves the
// group open for the parent.
bool CZuParameterNode::GetBypassAllFX(CZuRegisteredObj* in_pGameObj, ZuInt16& out_iBypass) {
  if (!IsOverridden(kOverrideFX) && !IsTop(*this)) return false;
  // Without overrides, curves or states on the bypass the node's own flag decides, as the full
  // look-up would find (every curve and state marks its property's bit).
  const ZuPropertyBitArray kBit = CZuDynamicNodeParams::Bit(ZuPropID_BypassAllFX);
  if (!m_sisOwner.m_pGlobalSIS && !m_sisOwner.m_pMapSIS && !((m_dynamicParams.RtpcBits() | StateBits()) & kBit))
    out_iBypass = m_effectSlots.GetBypassAll() ? 1 : 0;
  else
    out_iBypass = m_sisOwner.GetBypassAllFX(in_pGameObj, this) ? 1 : 0;
  return true;
}

// Adds this node's share and then calls itself on the parent, so values are gathered from the
// voice's node upward. Groups such as bypass, user sends and reflections are not summed along the
// way: the first node that overrides the group, or else the top one, settles it, and the serviced
// flag keeps the ancestors from doing so again.
ZURESULT CZuParameterNode::GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                                              ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                                              bool in_bBusCheck, CZuParameterNodeBase* in_pStopNode,
                                              CZuParameterNodeBase*) {
  // The stop node itself adds nothing, and reaching it counts as success.
  if (this == in_pStopNode) return ZU_Success;
  const bool bTop = IsTop(*this);

  if (!io_params.bBypassServiced && GetBypassAllFX(in_key.pGameObj, io_params.iBypassAllFX))
    io_params.bBypassServiced = true;

  if (!io_params.bNormalizationServiced && (m_bOverrideAnalysis || bTop)) {
    io_params.bNormalizeLoudness = m_bNormalizeLoudness;
    io_params.bNormalizationServiced = true;
  }

  const ZuPropertyBitArray kHdr = 1ull << ZuPropID_HDRActiveRange;
  if ((io_params.Request & kHdr) && !io_params.bHdrServiced && (IsOverridden(kOverrideHdrEnvelope) || bTop)) {
    // The range is replaced below and not summed, so its request goes first. Left on, it would let
    // the curves and states of this node and its ancestors add to the value just chosen.
    io_params.ClearRequest(kHdr);
    ZuReal32 fRange = g_ZuPropDefault[ZuPropID_HDRActiveRange].fValue;
    // A curve on the range takes precedence over the node's own property, and the default serves
    // when there is neither. A result that is not finite leaves the slot as it was, yet the group
    // still counts as settled.
    if (m_dynamicParams.HasRtpc(ZuPropID_HDRActiveRange) && RtpcCurves() && g_pGameSyncMgr)
      fRange = g_pGameSyncMgr->AccumulateCurveValues(*RtpcCurves(), ZuPropID_HDRActiveRange, in_key);
    else if (const ZuPropValue* p = m_props.FindProp(ZuPropID_HDRActiveRange))
      fRange = p->fValue;
    if (isfinite(fRange)) io_params.fHDRActiveRange = fRange;
    io_params.bEnableEnvelope = m_bEnableEnvelope;
    io_params.bHdrServiced = true;
  }

  // Serves both as the override bits to test and as the property bits to zero and to request.
  const ZuPropertyBitArray kUserAux = kOverrideUserAux;
  if (!io_params.bUserDefinedServiced && (IsOverridden(kUserAux) || bTop)) {
    io_params.ZeroProps<kUserAux>();
    if (m_pAuxChunk) {
      for (int i = 0; i < 4; ++i) io_params.aAuxSend[i] = m_pAuxChunk->aAux[i];
      // Requested only when the node has send buses: without them the IDs are 0 and there is
      // nothing for a send level to apply to.
      io_params.SetRequest(kUserAux);
    } else {
      for (ZuUniqueID& id : io_params.aAuxSend) id = 0;
    }
    io_params.bUserDefinedServiced = true;
  }

  if (!io_params.bGameDefinedServiced && (IsOverridden(kOverrideGameAux) || bTop)) {
    io_params.fGameAuxSendVolume = 0.f;
    io_params.SetRequest(kOverrideGameAux);
    io_params.bGameDefinedAuxEnabled = m_bUseGameAuxSends;
    io_params.bGameDefinedServiced = true;
  }

  // No override bit is tested here: the first node with an output bus settles the group, and a top
  // node without one leaves it open. With in_bBusCheck set, what the slots already hold stays and
  // this node adds to it.
  if (!io_params.bOutputBusParamServiced && m_pBusOutputNode) {
    if (!in_bBusCheck) {
      io_params.ZeroProps<kOverrideBusOutput>();
      // The output-bus group comes from the routing node alone, also what was kept apart for it.
      for (ZuUInt32 i = io_params.nonAdditiveValues.Length(); i-- > 0;) {
        const ZuUInt8 prop = io_params.nonAdditiveValues[i].key.propID;
        if (prop >= ZuPropID_OutputBusVolume && prop <= ZuPropID_OutputBusLPF) io_params.nonAdditiveValues.Erase(i);
      }
    }
    io_params.SetRequest(kOverrideBusOutput);
    io_params.bOutputBusParamServiced = true;
  }

  if (!io_params.bSpatialAudioServiced && (IsOverridden(kOverrideReflections) || bTop)) {
    io_params.bSpatialAudioServiced = true;
    io_params.fReflectionBusVolume = 0.f;
    io_params.reflectionsAuxBus = m_reflectionsAuxBus;
    io_params.SetRequest(kOverrideReflections);
  }

  // Has to follow the steps above, which zero the slots and set the request bits of the groups
  // this node settles. Run earlier, it would pass over those properties or have their values
  // wiped.
  GetPropAndRTPCAndState(io_params, in_key);
  // The per-object map matters only when there is a game object to look up in it.
  if (m_sisOwner.m_pGlobalSIS || (in_key.pGameObj && m_sisOwner.m_pMapSIS))
    ApplyTransitionsOnProperties(io_params, io_muted, in_key);

  // 0x7FFFF is 19 one bits, moved up to cover bits 8 to 26. They are cleared once this node's
  // values are in and before the walk moves on, so the ancestors cannot add to these groups.
  io_params.ClearRequest(0x7FFFFull << 8);  // 8-26 come from one node only

  // Random offsets go into io_pRanges and not into the slots, and the draws of successive nodes
  // add up: 1 and then -0.5 leave 0.5.
  if (io_pRanges && m_ranges.Count()) {
    struct RangeTarget {
      ZuPropID prop;
      ZuReal32 ZuPBIModValues::*pOffset;
    };
    // The draws come from one shared generator, so this order decides which property gets which
    // number; reordering the rows changes the result for the same random sequence.
    static const RangeTarget kOrder[] = {
        {ZuPropID_Volume, &ZuPBIModValues::VolumeOffset}, {ZuPropID_MakeUpGain, &ZuPBIModValues::MakeUpGainOffset},
        {ZuPropID_Pitch, &ZuPBIModValues::PitchOffset},   {ZuPropID_LPF, &ZuPBIModValues::LPFOffset},
        {ZuPropID_HPF, &ZuPBIModValues::HPFOffset},
    };
    for (const RangeTarget& t : kOrder) {
      const RANGED_MODIFIERS<ZuPropValue>* pRange = m_ranges.FindProp(t.prop);
      if (!pRange || !isfinite(pRange->m_min.fValue) || !isfinite(pRange->m_max.fValue)) continue;
      const ZuReal32 v = DrawOffset(pRange->m_min.fValue, pRange->m_max.fValue);
      // Finite bounds can still give an infinite span, as -3e38 and 3e38 do in floats, so the
      // drawn value is tested as well.
      if (isfinite(v)) io_pRanges->*t.pOffset += v;
    }
  }

  if (io_pModulators && m_dynamicParams.CheckModulator()) {
    ZuModulatorToTrigger* pEntry = io_pModulators->AddLast();
    // Ends the whole walk, since the calls below pass the error on; what was gathered so far stays
    // in io_params.
    if (!pEntry) return ZU_InsufficientMemory;
    pEntry->pTargetNode = this;
    pEntry->pXfrmProvider = this;
    if (const ZuRtpcCurveArray* pCurves = RtpcCurves()) CZuModulatorMgr::GetModulators(*pCurves, *pEntry);
  }

  if (in_bBusCheck && m_pBusOutputNode) {
    if (m_pParentNode) {
      // The parents come before the bus, so they get to settle the open groups first. The check is
      // off for them, which keeps them from branching to output buses of their own: node A with
      // parent P and bus B is walked as A, P, B.
      const ZURESULT r = m_pParentNode->GetAudioParameters(io_params, io_muted, in_key, io_pRanges, io_pModulators,
                                                           false, in_pStopNode, this);
      if (r != ZU_Success) return r;
    }
    // A stop node met among the parents ends that branch with ZU_Success, so the bus and its
    // ancestors are still walked.
    return m_pBusOutputNode->GetAudioParameters(io_params, io_muted, in_key, io_pRanges, io_pModulators, false,
                                                in_pStopNode, this);
  }
  if (m_pParentNode)
    return m_pParentNode->GetAudioParameters(io_params, io_muted, in_key, io_pRanges, io_pModulators, in_bBusCheck,
                                             in_pStopNode, this);
  return ZU_Success;
}
