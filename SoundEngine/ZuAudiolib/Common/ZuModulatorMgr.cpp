#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

CZuModulatorMgr* g_pModulatorMgr = nullptr;

ZURESULT CZuModulatorMgr::Init() {
  ZuSeamCalls::Record("CZuModulatorMgr::Init");
  return ZU_Success;
}

void CZuModulatorMgr::TermModulatorEngine() { ZuSeamCalls::Record("CZuModulatorMgr::TermModulatorEngine"); }

void CZuModulatorMgr::Term() { ZuSeamCalls::Record("CZuModulatorMgr::Term"); }

void CZuModulatorMgr::ProcessModulators() { ZuSeamCalls::Record("CZuModulatorMgr::ProcessModulators"); }

bool CZuModulatorMgr::s_bSupportsAutomatedParams = false;

bool CZuModulatorMgr::SupportsAutomatedParams(ZuUniqueID in_modulatorID) {
  ZuSeamCalls::Record("CZuModulatorMgr::SupportsAutomatedParams", in_modulatorID);
  return s_bSupportsAutomatedParams;
}

void CZuModulatorMgr::TriggerForSubscription(ZuUniqueID in_modulatorID, TriggerScope in_eScope, const void*) {
  ZuSeamCalls::Record("CZuModulatorMgr::TriggerForSubscription", in_modulatorID);
  ZuSeamCalls::Record("CZuModulatorMgr::TriggerScope", in_eScope);
}

void CZuModulatorMgr::UnsetValuesMatching(ZuUniqueID in_modulatorID, const ZuRTPCKey& /*in_key*/) {
  ZuSeamCalls::Record("CZuModulatorMgr::UnsetValuesMatching", in_modulatorID);
}

void CZuModulatorMgr::Trigger(const void*, const ZuRtpcCurveArray& in_curves, const ZuModulatorTriggerParams&,
                              CZuModulatorData*) {
  ZuSeamCalls::Record("CZuModulatorMgr::Trigger", in_curves.Length());
}
