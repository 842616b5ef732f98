/*
 * Creates action objects from a type code and fills them from a bank through a cursor that moves
 * forward with each read. The base reads what the kinds have in common, the target, properties and
 * ranges, and then calls a hook for the rest; kinds with an exception list use a second hook
 * before that list. Since each read starts where the last ended, the reads must keep the stored
 * order and take even values that are not used. Reads past the end show up in the cursor's state,
 * which is tested after groups of reads and not after each one.
 */
#include "ZU/SoundEngine/Common/ZuAction.h"

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"

CZuAction::CZuAction(ZuActionType in_eType)
    : pNextLightItem(nullptr), m_bInEventList(false), m_ulElementID(0), m_eActionType(in_eType),
      m_eFadeCurve(ZuCurveInterpolation_Linear), m_bWasLoadedFromBank(0), m_bIsBusElement(0), m_bPlayDirectly(0) {}

CZuAction* CZuAction::Create(ZuActionType in_eType) {
  if (in_eType < 0x0100 || in_eType > 0x37FF) return nullptr;
  // The high byte picks the class: 0x0403 gives 4, a play action. The full code is passed on, so
  // an object made for either of two neighbouring codes still knows which it was.
  switch (in_eType >> 8) {
    case 0x01: return CZuActionStop::Create(in_eType);
    case 0x02: return CZuActionPause::Create(in_eType);
    case 0x03: return CZuActionResume::Create(in_eType);
    case 0x04: return CZuActionPlay::Create(in_eType);
    case 0x06:
    case 0x07: return CZuActionMute::Create(in_eType);
    case 0x08:
    case 0x09: return CZuActionSetZuProp::Create(in_eType, ZuPropID_Pitch);
    case 0x0A:
    case 0x0B: return CZuActionSetZuProp::Create(in_eType, ZuPropID_Volume);
    case 0x0C:
    case 0x0D: return CZuActionSetZuProp::Create(in_eType, ZuPropID_BusVolume);
    case 0x0E:
    case 0x0F: return CZuActionSetZuProp::Create(in_eType, ZuPropID_LPF);
    case 0x10:
    case 0x11: return CZuActionUseState::Create(in_eType);
    case 0x12: return CZuActionSetState::Create(in_eType);
    case 0x13:
    case 0x14: return CZuActionSetGameParameter::Create(in_eType);
    case 0x19: return CZuActionSetSwitch::Create(in_eType);
    case 0x1A: return CZuActionBreak::Create(in_eType);
    case 0x1B: return CZuActionTrigger::Create(in_eType);
    case 0x1E: return CZuActionSeek::Create(in_eType);
    case 0x1F: return CZuActionRelease::Create(in_eType);
    case 0x20:
    case 0x30: return CZuActionSetZuProp::Create(in_eType, ZuPropID_HPF);
    case 0x21: return CZuActionPlayEvent::Create(in_eType);
    case 0x22: return CZuActionResetPlaylist::Create(in_eType);
    case 0x31:
    case 0x32: return CZuActionSetFX::Create(in_eType);
    case 0x33:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37: return CZuActionBypassFX::Create(in_eType);
    default: return nullptr;  // 0x05 and the duck are the engine's own; the rest have no class
  }
}

// These defaults succeed without reading, so a kind with no data of its own needs no override.
ZURESULT CZuAction::Execute(ZuPendingAction*) { return ZU_Success; }
ZURESULT CZuAction::SetActionParams(ZuReadCursor&) { return ZU_Success; }
ZURESULT CZuAction::SetActionSpecificParams(ZuReadCursor&) { return ZU_Success; }

// The cursor is taken by value, so the caller's own position does not move.
ZURESULT CZuAction::SetInitialValues(ZuReadCursor in_body) {
  ZuReadCursor& cur = in_body;
  cur.Skip(4);
  const ZuActionType eType = cur.U16();
  const ZuUniqueID target = cur.U32();
  const bool bIsBus = cur.U8() != 0;
  if (!cur.Ok()) return ZU_BankReadError;
  // A body of another type is ignored and reported as success, with target and properties
  // unchanged.
  if (eType != m_eActionType) return ZU_Success;
  SetElementID(FenvoObjectIDext{target, bIsBus});

  // Properties and ranges are emptied first, so reading a body again replaces them and does not
  // mix old with new.
  m_props.RemoveAll();
  m_ranges.RemoveAll();
  ZURESULT res = m_props.SetInitialParams(cur);
  if (res == ZU_Success) res = m_ranges.SetInitialParams(cur);
  if (res == ZU_Success) res = SetActionParams(cur);
  // The hooks can return success after running out of data, so the cursor has the last word.
  if (res == ZU_Success && !cur.Ok()) res = ZU_BankReadError;
  // On what was read, whatever the result: from here on the delay is in samples.
  ConvertDelayToSamples();
  return res;
}

namespace {
ZuInt32 MsToSamples(ZuInt32 in_ms) {
  // The product needs 64 bits: 60,000 ms at 48,000 Hz is 2,880,000,000 before the division, too
  // large for 32, though the result is only 2,880,000 samples. Results that do not fit are held at
  // the nearest limit.
  const ZuInt64 v = (ZuInt64)in_ms * (ZuInt64)ZuAudioLibSettings::g_pipelineCoreFrequency / 1000;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (ZuInt32)v;
}
}  // namespace

// Must run once for each set of values read, as a second pass would convert samples again. The
// range limits are converted too, to stay in the same unit as the base value.
void CZuAction::ConvertDelayToSamples() {
  if (ZuPropValue* p = m_props.FindProp(ZuPropID_DelayTime)) p->iValue = MsToSamples(p->iValue);
  if (RANGED_MODIFIERS<ZuPropValue>* r = m_ranges.FindProp(ZuPropID_DelayTime)) {
    r->m_min.iValue = MsToSamples(r->m_min.iValue);
    r->m_max.iValue = MsToSamples(r->m_max.iValue);
  }
}

ZuInt32 CZuAction::RandomisedInt(ZuPropID in_id) const {
  const ZuPropValue* p = m_props.FindProp(in_id);
  // An absent property counts with its default, and a range can still apply to it.
  const ZuInt32 base = p ? p->iValue : ZuPropDefault(in_id).iValue;
  const RANGED_MODIFIERS<ZuPropValue>* r = m_ranges.FindProp(in_id);
  if (!r) return base;
  return ZURANDOM::RandomiseInt(base, r->m_min.iValue, r->m_max.iValue);
}

// Whether anything changed is not passed on; callers get only the result code.
ZURESULT CZuAction::SetPropAndRange(ZuPropID in_id, ZuPropValue in_value, ZuPropValue in_min, ZuPropValue in_max,
                                    bool in_bFloat) {
  bool bChanged = false;
  return ZuSetPropAndRange(m_props, m_ranges, in_id, ZuPropDefault(in_id), in_value, in_min, in_max, in_bFloat, bChanged);
}

ZURESULT CZuAction::SetZuProp(ZuPropID in_id, ZuReal32 in_value, ZuReal32 in_min, ZuReal32 in_max) {
  ZuPropValue v, lo, hi;
  v.fValue = in_value;
  lo.fValue = in_min;
  hi.fValue = in_max;
  return SetPropAndRange(in_id, v, lo, hi, true);
}

// The last argument tells which member of the value is in use. A delay set here is not converted
// to samples.
ZURESULT CZuAction::SetZuProp(ZuPropID in_id, ZuInt32 in_value, ZuInt32 in_min, ZuInt32 in_max) {
  ZuPropValue v, lo, hi;
  v.iValue = in_value;
  lo.iValue = in_min;
  hi.iValue = in_max;
  return SetPropAndRange(in_id, v, lo, hi, false);
}

// The target is looked up by id at each call, in the buses or the audio nodes. The caller gets a
// reference of its own to release, or null when there is no index.
CZuIndexable* CZuAction::GetAndRefTarget() const {
  if (!g_pIndex) return nullptr;
  return g_pIndex->GetPtrAndAddRef(m_bIsBusElement ? CZuIndexable::Busses : CZuIndexable::AudioNode, m_ulElementID);
}

// ---- kinds

ZURESULT CZuActionPlay::SetActionParams(ZuReadCursor& io_cur) {
  ReadFadeCurve(io_cur);
  m_bankID = io_cur.U32();
  m_bankType = io_cur.U32();
  if (!io_cur.Ok()) return ZU_BankReadError;
  // Set only after the whole body was read without error.
  m_bWasLoadedFromBank = 1;
  return ZU_Success;
}

CZuActionPlayAndContinue* CZuActionPlayAndContinue::Create(ZuActionType in_eType, CZuContinuationList* in_pContList) {
  CZuActionPlayAndContinue* p = ZuNewAction<CZuActionPlayAndContinue>(in_eType);
  // The list gains a reference only if the action was created; the destructor gives it back.
  if (p && in_pContList) {
    in_pContList->AddRef();
    p->m_pContList = in_pContList;
  }
  return p;
}

CZuActionPlayAndContinue::~CZuActionPlayAndContinue() {
  UnsetPlayStopTransition();
  UnsetPauseResumeTransition();
  DropPathInfo();
  SetInstigator(nullptr);
  ReleaseMidi();
  if (m_pContList) m_pContList->Release();
}

ZURESULT CZuActionSetState::SetActionParams(ZuReadCursor& io_cur) {
  m_ulStateGroupID = io_cur.U32();
  m_ulTargetStateID = io_cur.U32();
  return io_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

ZURESULT CZuActionSetSwitch::SetActionParams(ZuReadCursor& io_cur) {
  m_ulSwitchGroupID = io_cur.U32();
  m_ulSwitchStateID = io_cur.U32();
  return io_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

ZURESULT CZuActionExcept::SetActionParams(ZuReadCursor& io_cur) {
  // The exception list follows the kind's own data directly. A kind that reads one byte too few or
  // too many would make the list's count come from the wrong place.
  ZURESULT res = SetActionSpecificParams(io_cur);
  if (res == ZU_Success && !io_cur.Ok()) res = ZU_BankReadError;
  if (res != ZU_Success) return res;
  return SetExceptParams(io_cur);
}

ZURESULT CZuActionExcept::SetExceptParams(ZuReadCursor& io_cur) {
  m_listElementException.RemoveAll();
  const ZuUInt32 count = io_cur.VarU32();
  // An entry is a 4-byte id and a 1-byte bus flag, so a count of 3 needs 15 bytes. Testing this
  // before Reserve keeps a damaged count from requesting a huge block.
  if (!io_cur.CountFits(count, 5)) return ZU_BankReadError;
  if (count == 0) return ZU_Success;
  if (m_listElementException.Reserve(count) != ZU_Success) return ZU_Fail;
  for (ZuUInt32 i = 0; i < count; ++i) {
    FenvoObjectIDext item;
    item.id = io_cur.U32();
    item.bIsBus = io_cur.U8() != 0;
    m_listElementException.AddLast(item);
  }
  return io_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

// Bit 0x01 is returned because its meaning depends on the kind of action. Flags of 0x05 return
// true, turn dynamic sequences on and leave state transitions off.
bool CZuActionActive::ReadFadeAndFlags(ZuReadCursor& io_cur) {
  ReadFadeCurve(io_cur);
  const ZuUInt8 flags = io_cur.U8();
  m_bApplyToStateTransitions = (flags & 0x02) != 0;
  m_bApplyToDynamicSequence = (flags & 0x04) != 0;
  return (flags & 0x01) != 0;
}

ZURESULT CZuActionStop::SetActionSpecificParams(ZuReadCursor& io_cur) {
  // Stop has no use for the returned bit, but the bytes must still be read to reach the exception
  // list.
  ReadFadeAndFlags(io_cur);
  return ZU_Success;
}

ZURESULT CZuActionPause::SetActionSpecificParams(ZuReadCursor& io_cur) {
  m_bPausePendingResume = ReadFadeAndFlags(io_cur);
  return ZU_Success;
}

ZURESULT CZuActionResume::SetActionSpecificParams(ZuReadCursor& io_cur) {
  m_bIsMasterResume = ReadFadeAndFlags(io_cur);
  return ZU_Success;
}

ZURESULT CZuActionResetPlaylist::SetActionSpecificParams(ZuReadCursor& io_cur) {
  ReadFadeCurve(io_cur);
  return ZU_Success;
}

ZURESULT CZuActionMute::SetActionSpecificParams(ZuReadCursor& io_cur) {
  ReadFadeCurve(io_cur);
  return ZU_Success;
}

namespace {
void ReadRandomisedFloat(ZuReadCursor& io_cur, ZuRandomisedFloat& out_v) {
  out_v.fValue = io_cur.F32();
  out_v.fMin = io_cur.F32();
  out_v.fMax = io_cur.F32();
}
}  // namespace

ZuReal32 ZuRandomisedFloat::Draw() const {
  // With equal limits no random number is drawn, so the generator's sequence does not advance. The
  // shared limit still counts: value 10 with both limits at 1 gives 11.
  if (fMax - fMin == 0.f) return fValue + fMin;
  const ZuReal64 r = (ZuReal64)ZURANDOM::g_ZuRng.Random();
  // The limits are offsets from the value. For value 10 and limits -2 and 2, a draw of half the
  // maximum gives 10 - 2 + 4 x 0.5 = 10, and results run from 8 to 12.
  return (ZuReal32)((ZuReal64)fValue + fMin + ((ZuReal64)fMax - fMin) * r / (ZuReal64)ZU_RANDOM_MAX);
}

ZURESULT CZuActionSetZuProp::SetActionSpecificParams(ZuReadCursor& io_cur) {
  ReadFadeCurve(io_cur);
  m_eValueMeaning = (ZuValueMeaning)io_cur.U8();
  ReadRandomisedFloat(io_cur, m_value);
  return ZU_Success;
}

ZURESULT CZuActionSetGameParameter::SetActionSpecificParams(ZuReadCursor& io_cur) {
  ReadFadeCurve(io_cur);
  // This flag lies between the curve and the value's meaning, so the layout differs from that of
  // the property actions by one byte.
  m_bBypassGameParameterInternalTransition = io_cur.U8() != 0;
  m_eValueMeaning = (ZuValueMeaning)io_cur.U8();
  ReadRandomisedFloat(io_cur, m_value);
  return ZU_Success;
}

ZURESULT CZuActionBypassFX::SetActionSpecificParams(ZuReadCursor& io_cur) {
  m_bIsBypass = io_cur.U8() != 0;
  m_uTargetMask = io_cur.U8();
  return ZU_Success;
}

ZURESULT CZuActionSetFX::SetActionSpecificParams(ZuReadCursor& io_cur) {
  m_bIsAudioDeviceElement = io_cur.U8() != 0;
  m_uSlotIndex = io_cur.U8();
  m_FXID = io_cur.U32();
  m_bIsShared = io_cur.U8() != 0;
  return ZU_Success;
}

ZURESULT CZuActionSeek::SetActionSpecificParams(ZuReadCursor& io_cur) {
  m_bIsSeekRelativeToDuration = io_cur.U8() != 0;
  // Value and limits are stored as read; no random number is drawn while loading.
  ReadRandomisedFloat(io_cur, m_position);
  m_bSnapToNearestMarker = io_cur.U8() != 0;
  return ZU_Success;
}
