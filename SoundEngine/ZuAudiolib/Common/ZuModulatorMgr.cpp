/*
 * Starts modulators for something that plays, and turns modulator curves into the scale and offset
 * the voice pipeline applies as gain. The Trigger overloads end in TriggerModulator, which first
 * triggers the modulators named by the modulator's own curves, then the modulator itself, and
 * hands a newly created context to the engine. The static methods reach the engine through
 * g_pModulatorMgr, so triggering does nothing until that is set and Init has succeeded. The
 * GetParamXfrm family shares GetLine, which reads a curve as a straight line through its first two
 * points. References from ZuFindModulator are given back here, except those GetModulators leaves
 * in its entry.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"

#include <math.h>
#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"
#include "ZU/SoundEngine/Common/ZuPropBundle.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

CZuModulatorMgr* g_pModulatorMgr = nullptr;

namespace {

// The modulators being triggered through curves of modulators, innermost last: a modulator already on
// the chain is not triggered again (it would never end), and deeper chains stop.
constexpr ZuUInt32 kMaxChain = 8;
// A single stack for all triggering, with no lock around it: it relies on triggers staying on the
// audio thread.
ZuModulatorID s_chain[kMaxChain];
ZuUInt32 s_uChain = 0;

bool OnChain(ZuModulatorID in_id) {
  for (ZuUInt32 i = 0; i < s_uChain; ++i)
    if (s_chain[i] == in_id) return true;
  return false;
}

}  // namespace

ZURESULT CZuModulatorMgr::Init() {
  ZuSeamCalls::Record("CZuModulatorMgr::Init");
  // A second Init keeps the engine already there and reports success.
  if (m_pEngine) return ZU_Success;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuModulatorEngine));
  if (!p) return ZU_InsufficientMemory;
  memset(p, 0, sizeof(CZuModulatorEngine));
  m_pEngine = ::new (p) CZuModulatorEngine();
  return ZU_Success;
}

// Unlike Term, this leaves m_pEngine set, so later calls still reach the engine object.
void CZuModulatorMgr::TermModulatorEngine() {
  ZuSeamCalls::Record("CZuModulatorMgr::TermModulatorEngine");
  if (m_pEngine) m_pEngine->Term();
}

void CZuModulatorMgr::Term() {
  ZuSeamCalls::Record("CZuModulatorMgr::Term");
  FreeEngine();
}

void CZuModulatorMgr::FreeEngine() {
  if (!m_pEngine) return;
  CZuModulatorEngine* p = m_pEngine;
  // Cleared before the destructor runs, so that anything looking at m_pEngine meanwhile finds
  // null. It also makes a second call harmless, as when Term is followed by the manager's
  // destructor.
  m_pEngine = nullptr;
  p->~CZuModulatorEngine();
  ZU::MemoryMgr::Free(ZuMemID_Object, p);
}

void CZuModulatorMgr::ProcessModulators() {
  ZuSeamCalls::Record("CZuModulatorMgr::ProcessModulators");
  if (m_pEngine) m_pEngine->ProcessModulators(ZuAudioLibSettings::g_uNumSamplesPerFrame);
}

void CZuModulatorMgr::Trigger(const ZuModulatorsToTrigger& in_modulators, const ZuModulatorTriggerParams& in_params,
                              CZuModulatorData* io_pData) {
  for (ZuUInt32 i = 0; i < in_modulators.Length(); ++i) {
    const ZuModulatorToTrigger& e = in_modulators[i];
    // One provider serves the whole entry. The modulators are used through the entry's own
    // references, so none is taken or released here.
    ZuModulatorProviderInfo provider;
    provider.pTargetNode = e.pTargetNode;
    provider.pXfrmProvider = e.pXfrmProvider;
    provider.eNarrowestSupportedScope = e.eNarrowestSupportedScope;
    for (ZuUInt32 m = 0; m < e.modulators.Length(); ++m)
      TriggerModulator(e.modulators[m], provider, in_params, io_pData);
  }
}

void CZuModulatorMgr::Trigger(const ZuModulatorProviderInfo& in_provider, const ZuRtpcCurveArray& in_curves,
                              const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData) {
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it) {
    if ((*it)->rtpcType != ZuGameSyncType_Modulator) continue;
    // Once per modulator: a second trigger for the same provider would add its transforms again.
    bool bSeen = false;
    // Looks back only at the curves before this one: for modulator IDs 7, 9, 7 the first 7 and the
    // 9 trigger, and the last 7 is skipped.
    for (ZuRtpcCurveArray::Iterator e = in_curves.Begin(); e != it && !bSeen; ++e)
      bSeen = (*e)->rtpcType == ZuGameSyncType_Modulator && (*e)->rtpcID == (*it)->rtpcID;
    if (!bSeen) Trigger(in_provider, (*it)->rtpcID, in_params, io_pData);
  }
}

void CZuModulatorMgr::Trigger(const ZuModulatorProviderInfo& in_provider, ZuModulatorID in_id,
                              const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData) {
  CZuModulator* p = ZuFindModulator(in_id);
  if (!p) return;
  TriggerModulator(p, in_provider, in_params, io_pData);
  // Gives back the reference that the lookup returned, once the trigger is over.
  p->Release();
}

void CZuModulatorMgr::TriggerModulator(CZuModulator* in_pModulator, const ZuModulatorProviderInfo& in_provider,
                                       const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData) {
  if (!g_pModulatorMgr || !g_pModulatorMgr->m_pEngine || !in_pModulator) return;
  const ZuModulatorID id = in_pModulator->ID();
  // Stops loops as well as depth. If A has a curve on B and B has one on A, triggering A pushes A,
  // then B, and the second A returns here. With 8 on the chain, a ninth is not triggered.
  // Returning before the push keeps the count balanced.
  if (OnChain(id) || s_uChain >= kMaxChain) return;
  s_chain[s_uChain++] = id;
  // The modulators of this modulator's own parameters first.
  ZuModulatorProviderInfo inner;
  // Target node and scope carry over to the nested modulators, but the transform provider does
  // not: its transforms belong to the outer modulator's ID.
  inner.pTargetNode = in_provider.pTargetNode;
  inner.eNarrowestSupportedScope = in_provider.eNarrowestSupportedScope;
  const ZuRtpcCurveArray& curves = in_pModulator->m_rtpcCurves;
  for (ZuRtpcCurveArray::Iterator it = curves.Begin(); it != curves.End(); ++it)
    if ((*it)->rtpcType == ZuGameSyncType_Modulator) Trigger(inner, (*it)->rtpcID, in_params, io_pData);
  CZuModulatorCtx* pCtx = nullptr;
  bool bCreated = false, bTriggered = false;
  // The modulator reports through pCtx and bCreated whether there is a new context. Only a new one
  // is registered below, so a context already running is not added to the engine twice.
  in_pModulator->Trigger(in_provider, in_params, io_pData, pCtx, bCreated, bTriggered);
  if (pCtx && bCreated) {
    const ZuGameSyncID gs = {id, ZuGameSyncType_Modulator};
    // The scope registration comes first, and the engine takes the context only if that succeeds.
    // Otherwise the context is marked finished and terminated at once, so it does not run outside
    // the engine's list.
    if (CZuGameSyncScope::AddGameSyncScopeUser(gs, pCtx->m_rtpcKey) && g_pModulatorMgr->m_pEngine) {
      g_pModulatorMgr->m_pEngine->AddContext(pCtx);
    } else {
      pCtx->MarkFinished();
      pCtx->Term();
    }
  }
  // Pairs with the push above. A return added between the two would leave the ID on the chain and
  // block later triggers of this modulator.
  --s_uChain;
}

void CZuModulatorMgr::GetModulators(const ZuRtpcCurveArray& in_curves, ZuModulatorToTrigger& io_entry) {
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it) {
    if ((*it)->rtpcType != ZuGameSyncType_Modulator) continue;
    bool bHave = false;
    // Compares with what the entry already holds, including modulators from earlier calls, so
    // several curve arrays can be gathered into one entry without duplicates.
    for (ZuUInt32 i = 0; i < io_entry.modulators.Length() && !bHave; ++i)
      bHave = io_entry.modulators[i]->ID() == (*it)->rtpcID;
    if (bHave) continue;
    CZuModulator* p = ZuFindModulator((*it)->rtpcID);
    // On success the reference moves into the array and stays there; it is released here only when
    // the array cannot grow.
    if (p && !io_entry.modulators.AddLast(p)) p->Release();
  }
}

bool CZuModulatorMgr::SupportsAutomatedParams(ZuModulatorID in_modulatorID) {
  ZuSeamCalls::Record("CZuModulatorMgr::SupportsAutomatedParams", in_modulatorID);
  CZuModulator* p = ZuFindModulator(in_modulatorID);
  if (!p) return false;
  // Copied before Release, since the modulator may go away with its last reference.
  const bool b = p->m_bSupportsAutomatedParams;
  p->Release();
  return b;
}

bool CZuModulatorMgr::GetLine(const CZuConversionTable& in_table, ZuReal32& out_fSlope, ZuReal32& out_fIntercept) {
  const ZuUInt32 n = in_table.AuthoredSize();
  if (n == 0) return false;
  const ZuRTPCGraphPoint& p0 = in_table.Point(0);
  // With a single point both names refer to it, which leads to the flat branch below.
  const ZuRTPCGraphPoint& p1 = in_table.Point(n > 1 ? 1 : 0);
  const ZuCurveScaling eScaling = in_table.Scaling();
  ZuReal32 y0 = CZuConversionTable::ApplyScaling(eScaling, p0.To);
  ZuReal32 y1 = CZuConversionTable::ApplyScaling(eScaling, p1.To);
  // The line is drawn between linear gains, not decibels, because the pipeline multiplies by the
  // result.
  const ZuReal32 g0 = ZU::dBToLin(y0), g1 = ZU::dBToLin(y1);
  ZuReal32 slope, intercept;
  // Written as a negation so that a NaN coordinate also ends up here and is not used as a divisor.
  if (!(p1.From > p0.From)) {
    // Two first points at one x (or one point): no slope, the second gain.
    slope = 0.f;
    intercept = g1;
  } else {
    // Example: gain 1 at x = 2 and gain 0.5 at x = 4 give slope -0.25 and intercept 1 + 2 * 0.25 =
    // 1.5, so x = 4 yields 0.5 again.
    slope = (g1 - g0) / (p1.From - p0.From);
    intercept = g0 - p0.From * slope;
  }
  // The outputs are written only after this test, so a caller's values survive a failure.
  if (!isfinite(slope) || !isfinite(intercept)) return false;
  out_fSlope = slope;
  out_fIntercept = intercept;
  return true;
}

namespace {
// The two properties whose curves GetLine may read as decibels and turn into gains; other
// properties get no transform.
bool Automatable(ZuUInt32 in_prop) { return in_prop == ZuPropID_Volume || in_prop == ZuPropID_MakeUpGain; }
bool XfrmOf(const ZuRtpcCurve* in_p, ZuModulatorParamXfrm& out_x) {
  ZuReal32 slope, intercept;
  if (!CZuModulatorMgr::GetLine(in_p->conversionTable, slope, intercept)) return false;
  out_x.m_fOffset = intercept;
  out_x.m_fScale = slope;
  out_x.m_rtpcParamID = in_p->paramID;
  return true;
}
}  // namespace

// The first curve matching modulator and property decides: if its line is not finite the answer is
// false, and later curves are not tried.
bool CZuModulatorMgr::GetParamXfrm(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_prop, ZuModulatorID in_id,
                                   ZuModulatorParamXfrm& out_xfrm) {
  if (!Automatable(in_prop) || !SupportsAutomatedParams(in_id)) return false;
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it) {
    const ZuRtpcCurve* p = *it;
    if (p->rtpcType == ZuGameSyncType_Modulator && p->rtpcID == in_id && p->paramID == in_prop)
      return XfrmOf(p, out_xfrm);
  }
  return false;
}

// Appends a transform for each matching curve, where the overload above stops at the first. A
// curve without a finite line is left out and the rest still count.
void CZuModulatorMgr::GetParamXfrm(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_prop, ZuModulatorID in_id,
                                   ZuModulatorParamXfrmArray& io_xfrms) {
  if (!Automatable(in_prop) || !SupportsAutomatedParams(in_id)) return;
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it) {
    const ZuRtpcCurve* p = *it;
    ZuModulatorParamXfrm x;
    if (p->rtpcType == ZuGameSyncType_Modulator && p->rtpcID == in_id && p->paramID == in_prop && XfrmOf(p, x))
      io_xfrms.AddLast(x);
  }
}

// Covers volume and make-up gain in one pass; m_rtpcParamID in each transform tells them apart
// later.
void CZuModulatorMgr::GetParamXfrms(const ZuRtpcCurveArray& in_curves, ZuModulatorID in_id,
                                    ZuModulatorParamXfrmArray& io_xfrms) {
  if (!SupportsAutomatedParams(in_id)) return;
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it) {
    const ZuRtpcCurve* p = *it;
    ZuModulatorParamXfrm x;
    if (p->rtpcType == ZuGameSyncType_Modulator && p->rtpcID == in_id && Automatable(p->paramID) && XfrmOf(p, x))
      io_xfrms.AddLast(x);
  }
}

void CZuModulatorMgr::TriggerForSubscription(ZuModulatorID in_modulatorID, TriggerScope in_eScope,
                                             CZuRegisteredObj* in_pGameObj, CZuModulatorData* io_pData) {
  ZuSeamCalls::Record("CZuModulatorMgr::TriggerForSubscription", in_modulatorID);
  ZuSeamCalls::Record("CZuModulatorMgr::TriggerScope", in_eScope);
  ZuModulatorProviderInfo provider;
  // The cast depends on TriggerScope using the same numbers as ZuModulatorScope.
  provider.eNarrowestSupportedScope = (ZuModulatorScope)in_eScope;
  ZuModulatorTriggerParams params;
  // A global trigger drops the game object, even if the caller passed one.
  params.pGameObj = in_eScope == Scope_Global ? nullptr : in_pGameObj;
  params.eTriggerReason = ZuModulatorTriggerReason_FirstPlay;
  Trigger(provider, in_modulatorID, params, io_pData);
}

// Only registers the key as a user of the modulator's scope; no context is created or triggered.
void CZuModulatorMgr::SetKey(ZuModulatorID in_modulatorID, const ZuRTPCKey& in_key) {
  const ZuGameSyncID gs = {in_modulatorID, ZuGameSyncType_Modulator};
  CZuGameSyncScope::AddGameSyncScopeUser(gs, in_key);
}

void CZuModulatorMgr::UnsetValuesMatching(ZuModulatorID in_modulatorID, const ZuRTPCKey& in_key) {
  ZuSeamCalls::Record("CZuModulatorMgr::UnsetValuesMatching", in_modulatorID);
  // An unknown modulator has no contexts to finish, so the call then does nothing.
  if (CZuModulator* p = ZuFindModulator(in_modulatorID)) {
    p->FinishCtxsMatchingKey(in_key);
    p->Release();
  }
}
