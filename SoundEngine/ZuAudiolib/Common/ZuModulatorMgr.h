// Seam: stands in for the modulator manager until it exists; its per-buffer call only records itself. The audio
// frame calls it through g_pModulatorMgr while that is set.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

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
  static bool s_bSupportsAutomatedParams;
  // Finishes the modulator's contexts within the key: recorded as "CZuModulatorMgr::UnsetValuesMatching"
  // with the modulator ID.
  void UnsetValuesMatching(ZuUniqueID in_modulatorID, const ZuRTPCKey& in_key);
};

extern CZuModulatorMgr* g_pModulatorMgr;
