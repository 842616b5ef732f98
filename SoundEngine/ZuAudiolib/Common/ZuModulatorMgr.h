// Seam: stands in for the modulator manager until it exists; its per-buffer call only records itself. The audio
// frame calls it through g_pModulatorMgr while that is set.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuRtpcCurveArray;
class CZuModulatorData;
struct ZuModulatorTriggerParams;

class CZuModulatorMgr {
 public:
  void ProcessModulators();
  // The modulator engine; ZU_Success.
  ZURESULT Init();
  // Stops the modulator engine, keeping its object (early in engine termination).
  void TermModulatorEngine();
  void Term();
  // Whether the modulator's volume and make-up gain are applied by the voice pipeline: recorded as
  // "CZuModulatorMgr::SupportsAutomatedParams"; the answer is s_bSupportsAutomatedParams.
  static bool SupportsAutomatedParams(ZuUniqueID in_modulatorID);
  // Scopes at which a subscription triggers a modulator.
  enum TriggerScope : ZuUInt32 { Scope_GameObject = 2, Scope_Global = 3 };
  // Starts the modulator for a plug-in instance's subscription, with the voice's node when there is a
  // voice (else null): recorded as "CZuModulatorMgr::TriggerForSubscription" with the modulator ID,
  // and the scope as "CZuModulatorMgr::TriggerScope".
  static void TriggerForSubscription(ZuUniqueID in_modulatorID, TriggerScope in_eScope, const void* in_pTarget);
  // Starts the modulators that a provider's curves name (effect settings): recorded as
  // "CZuModulatorMgr::Trigger" with the number of curves.
  static void Trigger(const void* in_pProvider, const ZuRtpcCurveArray& in_curves,
                      const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData);
  static bool s_bSupportsAutomatedParams;
  // Finishes the modulator's contexts within the key: recorded as "CZuModulatorMgr::UnsetValuesMatching"
  // with the modulator ID.
  void UnsetValuesMatching(ZuUniqueID in_modulatorID, const ZuRTPCKey& in_key);
};

extern CZuModulatorMgr* g_pModulatorMgr;
