#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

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

void CZuModulatorMgr::UnsetValuesMatching(ZuUniqueID in_modulatorID, const ZuRTPCKey& /*in_key*/) {
  ZuSeamCalls::Record("CZuModulatorMgr::UnsetValuesMatching", in_modulatorID);
}
