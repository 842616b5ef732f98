/*
 * Holds the settings of a modulator (properties, random ranges, RTPC curves) and a tree of its
 * running contexts, sorted by RTPC key. Trigger turns scope and event into a key, finds or creates
 * the context there, links it to the voice's modulator data and lets GetInitialParams work out the
 * starting parameters. Edits go to the stored settings first and then to the running contexts. A
 * game sync target sits on the context that best matches its key, or in targetsWithoutValues if
 * there is none, so code that adds or removes a context must also move targets.
 */
#include "ZU/SoundEngine/Common/ZuModulator.h"

#include <float.h>
#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"

namespace {

union PropDefault {
  ZuReal32 f;
  ZuInt32 i;
};

// Which properties are integers; the rest are f32.
bool IsIntProp(ZuUInt32 in_id) {
  return in_id == ZuModulatorPropID_Scope || in_id == ZuModulatorPropID_Envelope_StopPlayback ||
         in_id == ZuModulatorPropID_Lfo_Waveform || in_id == ZuModulatorPropID_Lfo_Retrigger ||
         in_id == ZuModulatorPropID_Envelope_TriggerOn || in_id == ZuModulatorPropID_Time_Loops;
}

// The property's type picks the table, so its slot in the other table is never read. An ID out of
// range gives integer 0, which also reads as 0.f.
ZuPropValue Default(ZuModulatorPropID in_id) {
  static const ZuReal32 kFloat[ZuModulatorPropID_NUM] = {0,     0,     1.f,   1.f,    1.f,  0,   0.f,
                                                         0.f,   0.f,   0,     100.f,  0.5f, 200.f, 0.3f,
                                                         -1.f,  1000.f, 0,    10.f,   0,    1.f, 0.f};
  static const ZuInt32 kInt[ZuModulatorPropID_NUM] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 1, 0, 1, 0, 0};
  ZuPropValue v;
  if (in_id >= ZuModulatorPropID_NUM) {
    v.iValue = 0;
  } else if (IsIntProp(in_id)) {
    v.iValue = kInt[in_id];
  } else {
    v.fValue = kFloat[in_id];
  }
  return v;
}

ZuReal32 Clamp(ZuReal32 in_v, ZuReal32 in_min, ZuReal32 in_max) {
  if (!(in_v >= in_min)) return in_min;  // NaN takes the minimum
  return in_v > in_max ? in_max : in_v;
}

ZuUInt32 SampleRate() { return ZuAudioLibSettings::g_pipelineCoreFrequency; }

// Checks the (count, IDs, values) run of a bundle against the bytes: IDs must be properties, f32
// values finite.
ZURESULT CheckBundle(ZuReadCursor in_cur, ZuUInt32 in_uValueSize) {
  const ZuUInt32 n = in_cur.U8();
  // An entry takes one ID byte plus its value, so 3 entries with 4-byte values need 15 bytes after
  // the count.
  if (!in_cur.Ok() || !in_cur.CountFits(n, 1 + in_uValueSize)) return ZU_BankReadError;
  // The count comes from one byte and is at most 255, so the array cannot overflow.
  ZuUInt8 ids[256];
  for (ZuUInt32 i = 0; i < n; ++i) {
    ids[i] = in_cur.U8();
    if (ids[i] >= ZuModulatorPropID_NUM) return ZU_BankReadError;
  }
  for (ZuUInt32 i = 0; i < n; ++i)
    for (ZuUInt32 w = 0; w < in_uValueSize / 4; ++w) {
      // Words of integer properties are read too, to keep the cursor in step with the IDs. An
      // 8-byte value is a minimum and a maximum, and both are tested.
      const ZuReal32 f = in_cur.F32();
      if (!IsIntProp(ids[i]) && !isfinite(f)) return ZU_BankReadError;
    }
  return in_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

}  // namespace

// Converts seconds to the nearest whole frame: 0.01 s at 48000 Hz gives 480. Zero, negative and
// NaN times give 0, because the negated comparison also catches NaN.
ZuUInt32 ZuModulatorFrames(ZuReal64 in_fSeconds, ZuUInt32 in_uSampleRate) {
  const ZuReal64 f = in_fSeconds * (ZuReal64)in_uSampleRate;
  if (!(f > 0.0)) return 0;
  return ZuModulatorSatFrames(floor(f + 0.5));
}

void ZuModulatorArray::ReleaseAll() {
  for (ZuUInt32 i = 0; i < Length(); ++i)
    if ((*this)[i]) (*this)[i]->Release();
  Term();
}

ZuModulatorArray::ZuModulatorArray(const ZuModulatorArray& in_other)
    : ZuArray<CZuModulator*, CZuModulator* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>>() {
  // Room for every entry is reserved before a reference is taken, so the copy is complete or
  // empty, never partial. The source must hold no null entries, since each one is dereferenced
  // below.
  if (Reserve(in_other.Length()) != ZU_Success) return;
  for (ZuUInt32 i = 0; i < in_other.Length(); ++i) {
    in_other[i]->AddRef();
    AddLast(in_other[i]);
  }
}

// The caller receives a reference and must release it. ID 0 means no modulator.
CZuModulator* ZuFindModulator(ZuModulatorID in_id) {
  if (!g_pIndex || in_id == 0) return nullptr;
  return static_cast<CZuModulator*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Modulators, in_id));
}

// Only envelopes can restart on a context that is still running; Trigger reads this flag. Time
// modulators are the one kind without automated parameters.
CZuModulator::CZuModulator(ZuModulatorType in_eType)
    : m_eType(in_eType), m_bSupportsAutomatedParams(in_eType != ZuModulatorType_Time),
      m_bSupportsRetrigger(in_eType == ZuModulatorType_Envelope) {}

CZuModulator::~CZuModulator() {
  m_rtpcCurves.Term();
  // Every context holds a reference on its modulator, so none is left here.
  m_ctxTree.Term([](ZuModTreeValue&) {});
  m_props.RemoveAll();
  m_ranges.RemoveAll();
  targetsWithoutValues.Term();
  globalTargets.Term();
}

CZuModulator* CZuModulator::Create(ZuModulatorType in_eType) {
  switch (in_eType) {
    case ZuModulatorType_LFO: return ZuNewIndexable<CZuLFOModulator>();
    case ZuModulatorType_Envelope: return ZuNewIndexable<CZuEnvelopeModulator>();
    case ZuModulatorType_Time: return ZuNewIndexable<CZuTimeModulator>();
    default: return nullptr;
  }
}

// Both bundles are checked on copies of the cursor before anything is stored. Only then are
// properties, ranges and curves read from in_body, in that order, and a failure in a later step
// removes what the earlier ones loaded.
ZURESULT CZuModulator::SetInitialValues(ZuReadCursor in_body) {
  in_body.Skip(4);  // the ID
  if (!in_body.Ok()) return ZU_BankReadError;
  ZURESULT r = CheckBundle(in_body, 4);
  if (r != ZU_Success) return r;
  ZuReadCursor ranges = in_body;
  // U8 is evaluated first and moves past the count byte, so the skip covers just the entries at 5
  // bytes each (ID plus 4-byte value): a count of 3 skips 15 bytes.
  ranges.Skip(1 + 5 * (ZuUInt32)ranges.U8() - 1);
  if (!ranges.Ok()) return ZU_BankReadError;
  r = CheckBundle(ranges, 8);
  if (r != ZU_Success) return r;
  r = m_props.SetInitialParams(in_body);
  if (r != ZU_Success) return r == ZU_BankReadError ? r : ZU_InsufficientMemory;
  r = m_ranges.SetInitialParams(in_body);
  if (r != ZU_Success) {
    m_props.RemoveAll();
    return r == ZU_BankReadError ? r : ZU_InsufficientMemory;
  }
  r = ZuRtpcCurveListReader::Read(in_body, *this);
  if (r != ZU_Success) {
    m_rtpcCurves.Term();
    m_props.RemoveAll();
    m_ranges.RemoveAll();
  }
  return r;
}

ZURESULT CZuModulator::AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) {
  // Contexts keep references to the modulator's curves, so they must let go before the array
  // changes and follow the new set afterwards.
  ForgetCurvesOnCtxs();
  ZuRtpcCurve* pCurve = nullptr;
  const ZURESULT r = m_rtpcCurves.Add(ZuRtpcCurve::Modulator, ID(), in_params, in_pPoints, &pCurve);
  // An entry left behind by a failed add is taken out again; a partial success keeps its curve.
  if (r != ZU_Success && r != ZU_PartialSuccess && pCurve) m_rtpcCurves.Remove(pCurve->curveID);
  FollowCurvesOnCtxs();
  return r;
}

void CZuModulator::RemoveRtpcCurve(ZuUInt32 in_curveID) {
  ForgetCurvesOnCtxs();
  m_rtpcCurves.Remove(in_curveID);
  FollowCurvesOnCtxs();
}

// Makes the curve set match the given list. The points of all curves lie in one run, split by each
// curve's numPoints. Bad arguments are refused before anything changes; after that, a curve that
// cannot be added is dropped, the others are still handled, and the first error is returned.
ZURESULT CZuModulator::UpdateRtpcCurves(const ZuRtpcCurveParams* in_pCurves, ZuUInt32 in_uNumCurves,
                                        const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints) {
  if (in_uNumCurves && !in_pCurves) return ZU_InvalidParameter;
  // Summed in 64 bits, so large point counts cannot wrap around and pass the check below.
  ZuUInt64 total = 0;
  for (ZuUInt32 i = 0; i < in_uNumCurves; ++i) total += in_pCurves[i].numPoints;
  if (total > in_uNumPoints || (total && !in_pPoints)) return ZU_InvalidParameter;
  ForgetCurvesOnCtxs();
  // The index moves on only when a curve is kept; after a removal, the same position has to be
  // looked at again.
  for (ZuUInt32 c = 0; c < m_rtpcCurves.Length();) {
    const ZuRtpcCurve* pCurve = m_rtpcCurves.At(c);
    if (ZuRtpcCurveListHolds(in_pCurves, in_uNumCurves, pCurve->curveID, pCurve->paramID))
      ++c;
    else
      m_rtpcCurves.Remove(pCurve->curveID);
  }
  // An equal curve stays as it is; a changed one is replaced in place.
  ZURESULT first = ZU_Success;
  const ZuRTPCGraphPoint* pPoints = in_pPoints;
  // The points pointer advances in the loop header so that continue moves it as well. With 2, 3
  // and 4 points, the curves start at points 0, 2 and 5.
  for (ZuUInt32 i = 0; i < in_uNumCurves; pPoints += in_pCurves[i++].numPoints) {
    ZuRtpcCurve* pCurve = nullptr;
    const ZURESULT r = m_rtpcCurves.Add(ZuRtpcCurve::Modulator, ID(), in_pCurves[i], pPoints, &pCurve);
    if (r == ZU_Success || r == ZU_PartialSuccess) continue;
    if (pCurve) m_rtpcCurves.Remove(pCurve->curveID);
    if (first == ZU_Success) first = r;
  }
  FollowCurvesOnCtxs();
  return first;
}

// This also empties each context's own list of curve references, so none is left pointing at a
// curve about to be removed.
void CZuModulator::ForgetCurvesOnCtxs() {
  m_ctxTree.ForEachValue([](const ZuRTPCKey&, const ZuModTreeValue& in_v) {
    if (in_v.pCtx) in_v.pCtx->UnregisterGameSyncTargets();
  });
}

void CZuModulator::FollowCurvesOnCtxs() {
  // A finished context follows nothing any more.
  m_ctxTree.ForEachValue([](const ZuRTPCKey&, const ZuModTreeValue& in_v) {
    if (in_v.pCtx && !in_v.pCtx->IsFinishedOrTerminated()) in_v.pCtx->RegisterGameSyncTargets();
  });
}

// Stores the value with its range and passes on only a real change. Running contexts receive the
// plain value, without curves or random offset; those enter at the next trigger.
ZURESULT CZuModulator::EditProp(ZuModulatorPropID in_id, ZuPropValue in_value, ZuPropValue in_min, ZuPropValue in_max,
                                bool in_bFloat) {
  if (in_id >= ZuModulatorPropID_NUM) return ZU_InvalidParameter;
  bool bChanged = false;
  const ZURESULT r = ZuSetPropAndRange(m_props, m_ranges, in_id, Default(in_id), in_value, in_min, in_max, in_bFloat, bChanged);
  if (!bChanged) return r;
  // Contexts run at the scope they were made for: a new one ends them.
  if (in_id == ZuModulatorPropID_Scope)
    FinishAllCtxs();
  else
    SetPropOnAllCtxs(in_id, in_bFloat ? in_value.fValue : (ZuReal32)in_value.iValue);
  return r;
}

ZURESULT CZuModulator::SetZuProp(ZuModulatorPropID in_id, ZuReal32 in_fValue, ZuReal32 in_fMin, ZuReal32 in_fMax) {
  ZuPropValue v, lo, hi;
  v.fValue = in_fValue;
  lo.fValue = in_fMin;
  hi.fValue = in_fMax;
  return EditProp(in_id, v, lo, hi, true);
}

ZURESULT CZuModulator::SetZuProp(ZuModulatorPropID in_id, ZuInt32 in_iValue, ZuInt32 in_iMin, ZuInt32 in_iMax) {
  ZuPropValue v, lo, hi;
  v.iValue = in_iValue;
  lo.iValue = in_iMin;
  hi.iValue = in_iMax;
  return EditProp(in_id, v, lo, hi, false);
}

// A property that was never set is absent from the bundle and takes its default. The caller must
// choose PropF or PropI by the property's type, as the stored bits are not converted.
ZuReal32 CZuModulator::PropF(ZuModulatorPropID in_id) const {
  const ZuPropValue* p = m_props.FindProp(in_id);
  return p ? p->fValue : Default(in_id).fValue;
}

ZuInt32 CZuModulator::PropI(ZuModulatorPropID in_id) const {
  const ZuPropValue* p = m_props.FindProp(in_id);
  return p ? p->iValue : Default(in_id).iValue;
}

// The factor is about 1 / 2^31, which maps a 31-bit random number to the range 0 to 1: 1073741824
// gives 0.5.
ZuReal32 CZuModulator::Draw() { return (ZuReal32)ZURANDOM::ZuRandom() * 4.656613e-10f; }

// The range is an offset around the value, not a pair of absolute limits. Value 10 with range -2
// to 4 and a draw of 0.5 gives 10 - 2 + 6 * 0.5 = 11. Equal ends add the fixed offset without
// using up a random number.
ZuReal32 CZuModulator::DrawInRange(ZuModulatorPropID in_id, ZuReal32 in_fValue) const {
  const RANGED_MODIFIERS<ZuPropValue>* r = Range(in_id);
  if (!r) return in_fValue;
  const ZuReal32 lo = r->m_min.fValue, hi = r->m_max.fValue;
  if (lo == hi) return in_fValue + lo;
  return in_fValue + lo + (hi - lo) * Draw();
}

// in_fValue is a local copy that the accumulation starts from and updates in place. Without a game
// sync manager it comes back unchanged.
ZuReal32 CZuModulator::CurvesAt(ZuModulatorPropID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fValue) const {
  if (!g_pGameSyncMgr) return in_fValue;
  ZuRtpcCurveArray::Iterator it = m_rtpcCurves.FindByParamID(in_id);
  g_pGameSyncMgr->AccumulateCurveValuesExclusive(it, m_rtpcCurves.End(), in_id, in_key, in_fValue);
  return in_fValue;
}

// A stored value outside the enum falls back to Voice, the narrowest scope.
ZuModulatorScope CZuModulator::GetScope() const {
  const ZuInt32 s = PropI(ZuModulatorPropID_Scope);
  return (s >= 0 && s <= (ZuInt32)ZuModulatorScope_Global) ? (ZuModulatorScope)s : ZuModulatorScope_Voice;
}

// An LFO never stops its playback, whatever the property says. Envelope and time modulators share
// the one property.
bool CZuModulator::ShouldStopWhenFinished() const {
  return m_eType != ZuModulatorType_LFO && PropI(ZuModulatorPropID_Envelope_StopPlayback) != 0;
}

// Without a MIDI event only Play mode triggers. With one, Play mode accepts everything except a
// note-off or the EndOfNoteOn pass, NoteOff mode accepts just note-offs, and other mode values
// accept nothing.
bool CZuModulator::ShouldTriggerOnNote(const ZuModulatorTriggerParams& in_params) const {
  const ZuInt32 mode = PropI(ZuModulatorPropID_Envelope_TriggerOn);
  const ZuMidiEventEx& e = in_params.midiEvent;
  if (!e.IsValid()) return mode == EnvelopeTriggerMode_Play;
  if (mode == EnvelopeTriggerMode_Play)
    return in_params.eTriggerReason != ZuModulatorTriggerReason_EndOfNoteOn && !e.IsNoteOff();
  if (mode == EnvelopeTriggerMode_NoteOff) return e.IsNoteOff();
  return false;
}

bool CZuLFOModulator::ShouldTriggerOnNote(const ZuModulatorTriggerParams& in_params) const {
  return !in_params.midiEvent.IsValid() || in_params.midiEvent.IsNoteOn();
}

// Settles the scope and builds the key for it. Fields that the final scope does not distinguish
// are cleared, so that triggers meant to share a context produce equal keys. If what a scope needs
// is absent, the next wider one is used: Voice needs a PBI, NoteOrEvent a note or playing ID, and
// GameObject an object.
ZuModulatorScope CZuModulator::SimplifyScope(const ZuModulatorTriggerParams& in_params, ZuModulatorScope in_eNarrowest,
                                             ZuRTPCKey& out_key) const {
  ZuRTPCKey key;
  key.pGameObj = in_params.pGameObj;
  key.playingID = in_params.playingID;
  key.midiTargetID = in_params.midiTargetID;
  key.midiChannel = in_params.midiEvent.byChan;
  key.midiNote = in_params.midiEvent.GetNote();
  key.pPBI = in_params.pPbi;
  ZuModulatorScope s = GetScope();
  // Scope values grow from narrow to wide, so the provider can widen the modulator's scope but
  // never narrow it.
  if (in_eNarrowest > s && in_eNarrowest <= ZuModulatorScope_Global) s = in_eNarrowest;
  if (s == ZuModulatorScope_Voice && !key.pPBI) s = ZuModulatorScope_NoteOrEvent;
  if (s == ZuModulatorScope_NoteOrEvent) {
    key.pPBI = nullptr;
    // A note is identified by object, MIDI target, channel and note, so the playing ID is cleared
    // and events that play the same note share a context. Without a note the playing ID does this
    // job and the MIDI fields are cleared.
    if (key.midiNote != ZU_INVALID_MIDI_NOTE) {
      key.playingID = 0;
    } else {
      key.midiTargetID = 0;
      key.midiChannel = ZU_INVALID_MIDI_CHANNEL;
      if (!key.playingID) s = ZuModulatorScope_GameObject;
    }
  }
  if (s == ZuModulatorScope_GameObject) {
    CZuRegisteredObj* pObj = key.pGameObj;
    // Starting from an empty key drops every field but the object, so all events on that object
    // meet in one context.
    key = ZuRTPCKey();
    key.pGameObj = pObj;
    if (!pObj) s = ZuModulatorScope_Global;
  }
  if (s == ZuModulatorScope_Global) key = ZuRTPCKey();
  out_key = key;
  return s;
}

// Finds or creates the context for this trigger and links it to the voice's data. The result is
// ZU_Fail when the trigger is refused or there is no context to join. An error from linking the
// data is returned with out_pCtx still set, because the context itself exists and stays in the
// tree.
ZURESULT CZuModulator::Trigger(const ZuModulatorProviderInfo& in_provider, const ZuModulatorTriggerParams& in_params,
                               CZuModulatorData* io_pData, CZuModulatorCtx*& out_pCtx, bool& out_bCreated,
                               bool& out_bTriggered) {
  out_pCtx = nullptr;
  out_bCreated = out_bTriggered = false;
  ZuRTPCKey key;
  const ZuModulatorScope eScope = SimplifyScope(in_params, in_provider.eNarrowestSupportedScope, key);
  bool bExists = false;
  ZuModTreeValue* pParent = nullptr;
  // Set returns the existing slot or makes an empty one. pParent receives the entry whose context
  // may have served the new key's targets until now.
  ZuModTreeValue* pSlot = m_ctxTree.Set(key, bExists, &pParent);
  if (!pSlot) return ZU_InsufficientMemory;
  CZuModulatorCtx* pCur = pSlot->pCtx;
  CZuModulatorCtx* pCtx = nullptr;
  const ZuModulatorTriggerReason eReason = in_params.eTriggerReason;
  bool bRefused = false;
  // Only a note-scoped context asks ShouldTriggerOnNote. In the other cases the EndOfNoteOn pass
  // is refused, as the play before it has already done the work.
  if (eScope == ZuModulatorScope_NoteOrEvent && key.midiNote != ZU_INVALID_MIDI_NOTE && in_params.midiEvent.IsValid()) {
    bRefused = !ShouldTriggerOnNote(in_params);
  } else {
    bRefused = eReason == ZuModulatorTriggerReason_EndOfNoteOn;
  }
  ZURESULT res = ZU_Fail;
  if (!bRefused) {
    // Any context short of Terminated is reused, including one that is merely Finished.
    if (pCur && pCur->State() != ZuModulatorState_Terminated) {
      pCtx = pCur;
      // A SubsequentPlay joins the running context without restarting it.
      if (m_bSupportsRetrigger &&
          (eReason == ZuModulatorTriggerReason_FirstPlay || eReason == ZuModulatorTriggerReason_EndOfNoteOn)) {
        pCtx->Trigger(in_params, in_provider.pTargetNode);
        out_bTriggered = true;
      }
    } else if (eScope == ZuModulatorScope_Voice || eReason != ZuModulatorTriggerReason_SubsequentPlay) {
      // At a shared scope a SubsequentPlay may join a context but not start one; for Voice scope
      // every play gets its own.
      pCtx = CZuModulatorCtx::Create(m_eType, this, eScope, key);
      if (pCtx) {
        pCtx->Trigger(in_params, in_provider.pTargetNode);
        out_bCreated = out_bTriggered = true;
      } else {
        res = ZU_InsufficientMemory;
      }
    }
  }
  if (!pCtx) {
    // Set may have just made this slot. Left empty, it could be found as the best match and hide a
    // wider entry that does have a context.
    if (!pCur) m_ctxTree.Unset(key);
    return res;
  }
  if (pCtx != pCur) {
    // The context arrives with a count of 1 and the slot raises it to 2. The release at the end of
    // this method brings it back to 1, held by the slot. A terminated predecessor loses the slot's
    // reference here.
    pCtx->AddRef();
    pSlot->pCtx = pCtx;
    if (pCur) pCur->Release();
  }
  res = ZU_Success;
  if (io_pData) {
    // The voice may have been released before this source was added. An m_uReleaseOffset other
    // than 0xFFFFFFFF is such a release and is applied right after linking.
    res = io_pData->AllocData();
    if (res == ZU_Success) {
      res = io_pData->m_pData->AddModulationSource(pCtx, in_params, in_provider);
      if (res == ZU_Success && io_pData->m_uReleaseOffset != 0xFFFFFFFF)
        io_pData->m_pData->TriggerRelease(io_pData->m_uReleaseOffset);
    }
  }
  // The slot must already point to the new context here, because MoveTargetsToNewCtx looks it up
  // in the tree.
  if (out_bCreated) MoveTargetsToNewCtx(pCtx, pParent);
  if (out_bTriggered) pCtx->InitOutputAfterTrigger();
  out_pCtx = pCtx;
  // The creation holds its own reference until the caller took one (the slot keeps it alive).
  if (out_bCreated) pCtx->Release();
  return res;
}

// Candidates are the targets of the parent's context, or those without any value. IsWithin rules
// out keys that the new context does not cover, and the lookup then confirms that no other entry
// fits the target better.
void CZuModulator::MoveTargetsToNewCtx(CZuModulatorCtx* in_pCtx, ZuModTreeValue* in_pParent) {
  ZuGameSyncTargetArray* pFrom = (in_pParent && in_pParent->pCtx) ? &in_pParent->pCtx->targets : &targetsWithoutValues;
  const ZuRTPCKey& k = in_pCtx->m_rtpcKey;
  pFrom->MoveMatchingTo(in_pCtx->targets, [this, &k, in_pCtx](IZuGameSyncTarget* in_pTarget) {
    ZuRTPCKey t = in_pTarget->GetGameSyncTargetRtpcKey();
    if (!ZuRTPCKeyLevels::IsWithin(t, k)) return false;
    const ZuModTreeValue* p = m_ctxTree.FindBestMatch(t);
    return p && p->pCtx == in_pCtx;
  });
}

ZURESULT CZuModulator::AddTarget(IZuGameSyncTarget* in_pTarget) {
  ZuRTPCKey k = in_pTarget->GetGameSyncTargetRtpcKey();
  ZuModTreeValue* p = m_ctxTree.FindBestMatch(k);
  return (p && p->pCtx) ? p->pCtx->targets.Add(in_pTarget) : targetsWithoutValues.Add(in_pTarget);
}

// Tries the context that matches now, then the list without values, then every context. ZU_Fail
// means the target was in none of them.
ZURESULT CZuModulator::RemoveTarget(IZuGameSyncTarget* in_pTarget) {
  ZuRTPCKey k = in_pTarget->GetGameSyncTargetRtpcKey();
  ZuModTreeValue* p = m_ctxTree.FindBestMatch(k);
  if (p && p->pCtx && p->pCtx->targets.Remove(in_pTarget) == ZU_Success) return ZU_Success;
  if (targetsWithoutValues.Remove(in_pTarget) == ZU_Success) return ZU_Success;
  // A target that could not move with a change of the tree: look everywhere.
  ZURESULT r = ZU_Fail;
  m_ctxTree.ForEachValue([&](const ZuRTPCKey&, const ZuModTreeValue& in_v) {
    if (r != ZU_Success && in_v.pCtx) r = in_v.pCtx->targets.Remove(in_pTarget);
  });
  return r;
}

// Returns the value last reported to the targets and not the newest output, so polling agrees with
// the notifications. Without a context the value is 0 and the result false.
bool CZuModulator::GetValue(ZuRTPCKey& io_key, ZuReal32& out_fValue) const {
  const ZuModTreeValue* p = m_ctxTree.FindBestMatch(io_key);
  if (!p || !p->pCtx) {
    out_fValue = 0.f;
    return false;
  }
  out_fValue = p->pCtx->m_fReportedOutput;
  return true;
}

void CZuModulator::NotifyGlobalTargets(const ZuRTPCKey& in_key, ZuReal32 in_fPrev, ZuReal32 in_fNew) {
  const ZuGameSyncID id = {ID(), ZuGameSyncType_Modulator};
  ZuGameSyncGlobalTargetArray::DispatchCallbacks(
      [this] { return &globalTargets; },
      [&](IZuGameSyncGlobalTarget* in_p) { in_p->OnGameSyncValueChanged(id, in_key, in_fPrev, in_fNew); });
}

// Matches the exact key only and does not fall back to a wider context as GetValue does.
CZuModulatorCtx* CZuModulator::FindCtx(const ZuRTPCKey& in_key) const {
  const ZuModTreeValue* p = m_ctxTree.FindExact(in_key);
  return p ? p->pCtx : nullptr;
}

void CZuModulator::RemoveFinishedCtx(CZuModulatorCtx* in_pCtx) {
  const ZuRTPCKey key = in_pCtx->m_rtpcKey;
  ZuModTreeValue* p = m_ctxTree.FindExact(key);
  // After a retrigger the slot may hold a newer context under the same key, which has to stay.
  if (!p || p->pCtx != in_pCtx) return;
  ZuGameSyncTargetArray moving;
  // The targets are set aside before the slot goes, so that the lookups below can no longer lead
  // back to this context.
  in_pCtx->targets.Transfer(moving);
  m_ctxTree.Unset(key);
  // The targets go to what now matches them best.
  moving.MoveEachTo([this](IZuGameSyncTarget* in_pTarget) -> ZuGameSyncTargetArray* {
    ZuRTPCKey k = in_pTarget->GetGameSyncTargetRtpcKey();
    ZuModTreeValue* p = m_ctxTree.FindBestMatch(k);
    return (p && p->pCtx) ? &p->pCtx->targets : &targetsWithoutValues;
  });
  moving.Term();
  // This was the tree's reference and may be the last one. A caller that goes on using the context
  // needs a reference of its own.
  in_pCtx->Release();
}

void CZuModulator::FinishCtxsMatchingKey(const ZuRTPCKey& in_key) {
  m_ctxTree._ForEachMatching(in_key, [](ZuModTreeValue& in_v) {
    if (in_v.pCtx) in_v.pCtx->MarkFinished();
  });
}

// Contexts are only marked here. They stay in the tree until RemoveFinishedCtx takes them out, so
// the tree does not change during the walk.
void CZuModulator::FinishAllCtxs() {
  m_ctxTree.ForEachValue([](const ZuRTPCKey&, const ZuModTreeValue& in_v) {
    if (in_v.pCtx) in_v.pCtx->MarkFinished();
  });
}

// Contexts ignore properties that do not belong to their kind; SetParam then returns false.
void CZuModulator::SetPropOnAllCtxs(ZuUInt32 in_prop, ZuReal32 in_fValue) {
  m_ctxTree.ForEachValue([&](const ZuRTPCKey&, const ZuModTreeValue& in_v) {
    if (in_v.pCtx) in_v.pCtx->SetParam(in_prop, in_fValue);
  });
}

// ---- the kinds' parameters at trigger time

void CZuLFOModulator::GetInitialParams(ZuModulatorParams& out_params, CZuModulatorCtx& in_ctx) {
  // Values are built in a fixed order: property, curves at the context's key, random offset,
  // clamp. The clamp comes last so that it bounds the sum: a depth of 90 with an offset of 20 is
  // cut to 100 and stored as 1.0.
  ZuLFOParams& p = static_cast<ZuLFOParams&>(out_params);
  const ZuRTPCKey& k = in_ctx.m_rtpcKey;
  ZuReal32 depth = ApplyCurves(ZuModulatorPropID_Lfo_Depth, k, PropF(ZuModulatorPropID_Lfo_Depth));
  ZuReal32 attack = ApplyCurves(ZuModulatorPropID_Lfo_Attack, k, PropF(ZuModulatorPropID_Lfo_Attack));
  ZuReal32 freq = ApplyCurves(ZuModulatorPropID_Lfo_Frequency, k, PropF(ZuModulatorPropID_Lfo_Frequency));
  // The waveform is an integer property, but curves work on floats. It is truncated below, so 2.7
  // selects waveform 2, and it gets no random offset.
  const ZuReal32 wave = ApplyCurves(ZuModulatorPropID_Lfo_Waveform, k, (ZuReal32)PropI(ZuModulatorPropID_Lfo_Waveform));
  ZuReal32 smooth = ApplyCurves(ZuModulatorPropID_Lfo_Smoothing, k, PropF(ZuModulatorPropID_Lfo_Smoothing));
  ZuReal32 pwm = ApplyCurves(ZuModulatorPropID_Lfo_PWM, k, PropF(ZuModulatorPropID_Lfo_PWM));
  ZuReal32 phase = ApplyCurves(ZuModulatorPropID_Lfo_InitialPhase, k, PropF(ZuModulatorPropID_Lfo_InitialPhase));
  depth = Clamp(Randomized(ZuModulatorPropID_Lfo_Depth, depth), 0.f, 100.f);
  freq = Clamp(Randomized(ZuModulatorPropID_Lfo_Frequency, freq), 0.f, 20000.f);
  pwm = Clamp(Randomized(ZuModulatorPropID_Lfo_PWM, pwm), 0.f, 100.f);
  smooth = Clamp(Randomized(ZuModulatorPropID_Lfo_Smoothing, smooth), 0.f, 100.f);
  attack = Clamp(Randomized(ZuModulatorPropID_Lfo_Attack, attack), 0.f, FLT_MAX);
  phase = Clamp(Randomized(ZuModulatorPropID_Lfo_InitialPhase, phase), -180.f, 180.f);
  p.m_fDepth = depth * 0.01f;
  p.m_DspParams.fPWM = pwm * 0.01f;
  p.m_DspParams.fSmooth = smooth * 0.01f;
  p.m_DspParams.fFrequency = freq;
  // Outside 0 to 5 the oscillator produces nothing (the engine writes zeros).
  p.m_DspParams.eWaveform = (wave >= 0.f && wave < 6.f) ? (DSP::LFO::Waveform)(ZuInt32)wave : DSP::LFO::WAVEFORM_NUM;
  p.m_uAttack = ZuModulatorFrames(attack, SampleRate());
  p.m_fInitialPhase = phase;
  const ZuUInt64 seed = ZURANDOM::ZuRandom();
  // The temporary oscillator is needed only for Setup; its state is what the parameters carry on.
  DSP::MonoLFO<DSP::Unipolar, DSP::ModulatorLFOOutputPolicy> lfo;
  lfo.Setup(SampleRate(), p.m_DspParams, phase, seed);
  p.m_lfo = lfo.m_state;
  // An LFO schedules no release by itself, which leaves the frame open for TriggerRelease.
  p.m_uReleaseFrame = kZuModulatorNoRelease;
}

void CZuEnvelopeModulator::GetInitialParams(ZuModulatorParams& out_params, CZuModulatorCtx& in_ctx) {
  ZuEnvelopeParams& p = static_cast<ZuEnvelopeParams&>(out_params);
  const ZuRTPCKey& k = in_ctx.m_rtpcKey;
  const ZuUInt32 sr = SampleRate();
  ZuReal32 attack = ApplyCurves(ZuModulatorPropID_Envelope_AttackTime, k, PropF(ZuModulatorPropID_Envelope_AttackTime));
  ZuReal32 curve = ApplyCurves(ZuModulatorPropID_Envelope_AttackCurve, k, PropF(ZuModulatorPropID_Envelope_AttackCurve));
  ZuReal32 decay = ApplyCurves(ZuModulatorPropID_Envelope_DecayTime, k, PropF(ZuModulatorPropID_Envelope_DecayTime));
  ZuReal32 sustain = ApplyCurves(ZuModulatorPropID_Envelope_SustainLevel, k, PropF(ZuModulatorPropID_Envelope_SustainLevel));
  ZuReal32 sustainTime = ApplyCurves(ZuModulatorPropID_Envelope_SustainTime, k, PropF(ZuModulatorPropID_Envelope_SustainTime));
  ZuReal32 release = ApplyCurves(ZuModulatorPropID_Envelope_ReleaseTime, k, PropF(ZuModulatorPropID_Envelope_ReleaseTime));
  attack = Clamp(Randomized(ZuModulatorPropID_Envelope_AttackTime, attack), 0.f, FLT_MAX);
  p.m_uAttack = ZuModulatorFrames(attack, sr);
  decay = Clamp(Randomized(ZuModulatorPropID_Envelope_DecayTime, decay), 0.f, FLT_MAX);
  p.m_uDecay = ZuModulatorFrames(decay, sr);
  release = Clamp(Randomized(ZuModulatorPropID_Envelope_ReleaseTime, release), 0.f, FLT_MAX);
  p.m_uRelease = ZuModulatorFrames(release, sr);
  // A negative sustain time means holding until a release is triggered, so it is tested before the
  // clamp would turn it into 0. Otherwise the release follows attack, decay and sustain: 0.1 s,
  // 0.2 s and 0.5 s at 48000 Hz give 4800 + 9600 + 24000 = 38400.
  if (sustainTime >= 0.f) {
    sustainTime = Clamp(Randomized(ZuModulatorPropID_Envelope_SustainTime, sustainTime), 0.f, FLT_MAX);
    p.m_uReleaseFrame = ZuModulatorSatFrames((ZuReal64)p.m_uAttack + p.m_uDecay + ZuModulatorFrames(sustainTime, sr));
  } else {
    p.m_uReleaseFrame = kZuModulatorNoRelease;
  }
  sustain = Clamp(Randomized(ZuModulatorPropID_Envelope_SustainLevel, sustain), 0.f, 100.f);
  curve = Clamp(Randomized(ZuModulatorPropID_Envelope_AttackCurve, curve), 0.f, 100.f);
  p.m_fSustain = sustain * 0.01f;
  p.m_fCurve = curve * 0.01f;
  // A retriggered envelope starts from its current level, which avoids a jump back to 0. A new
  // context starts at 0.
  p.m_fStartValue = Clamp(in_ctx.m_fLastOutput, 0.f, 1.f);
}

void CZuTimeModulator::GetInitialParams(ZuModulatorParams& out_params, CZuModulatorCtx& in_ctx) {
  ZuTimeModParams& p = static_cast<ZuTimeModParams&>(out_params);
  const ZuRTPCKey& k = in_ctx.m_rtpcKey;
  const ZuUInt32 sr = SampleRate();
  // The duration is used as stored, without curves or a random offset.
  p.m_uDuration = ZuModulatorFrames(PropF(ZuModulatorPropID_Time_Duration), sr);
  ZuInt32 loops = PropI(ZuModulatorPropID_Time_Loops);
  const bool bStop = PropI(ZuModulatorPropID_Envelope_StopPlayback) != 0;
  ZuReal32 rate = ApplyCurves(ZuModulatorPropID_Time_PlaybackRate, k, PropF(ZuModulatorPropID_Time_PlaybackRate));
  ZuReal32 delay = ApplyCurves(ZuModulatorPropID_Time_InitialDelay, k, PropF(ZuModulatorPropID_Time_InitialDelay));
  // The limits of 0.25 to 4 apply only along with a random range; otherwise the curve result is
  // used as it is.
  if (Range(ZuModulatorPropID_Time_PlaybackRate))
    rate = Clamp(Randomized(ZuModulatorPropID_Time_PlaybackRate, rate), 0.25f, 4.f);
  delay = Clamp(Randomized(ZuModulatorPropID_Time_InitialDelay, delay), 0.f, 4.f);
  p.m_fPlaybackSpeed = rate;
  p.m_iInitialDelay = (ZuInt32)ZuModulatorFrames(delay, sr);
  // Zero loops means endless, and a random range cannot change that.
  if (loops == 0) {
    p.m_uLoopsDuration = kZuModulatorNoRelease;
  } else {
    if (const RANGED_MODIFIERS<ZuPropValue>* r = Range(ZuModulatorPropID_Time_Loops)) {
      const ZuInt64 lo = r->m_min.iValue, hi = r->m_max.iValue;
      // Computed in 64 bits so that extreme ranges cannot overflow, rounded, then kept within 1 to
      // 100. With 2 loops, a range of 0 to 3 and a draw of 0.5, the offset is 1.5 + 0.5 = 2 and
      // the result 4 loops.
      ZuInt64 n = (ZuInt64)loops + lo;
      if (lo != hi) n += (ZuInt64)((ZuReal64)(hi - lo) * (ZuReal64)Draw() + 0.5);
      loops = (ZuInt32)(n < 1 ? 1 : (n > 100 ? 100 : n));
    }
    p.m_uLoopsDuration = ZuModulatorSatFrames((ZuReal64)loops * (ZuReal64)p.m_uDuration);
  }
  // The end of the last loop acts as a release only if the modulator is set to stop playback.
  p.m_uReleaseFrame = bStop ? p.m_uLoopsDuration : kZuModulatorNoRelease;
}
