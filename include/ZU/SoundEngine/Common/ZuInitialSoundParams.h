// The parameters a play request computed once on a node for every voice it leads to (a container
// that plays several children at once): the voices start from them and walk their own nodes only up
// to the node they were computed on, so that the children start from the same values.
#pragma once

#include "ZU/SoundEngine/Common/ZuSoundParams.h"

class CZuParameterNodeBase;

struct ZuInitialSoundParams {
  ZuInitialSoundParams() = default;
  ~ZuInitialSoundParams() { Term(); }
  ZuInitialSoundParams(const ZuInitialSoundParams&) = delete;
  ZuInitialSoundParams& operator=(const ZuInitialSoundParams&) = delete;

  // Computed on some node: the voices may start from them.
  bool IsComputed() const { return pParamsValidFromNode != nullptr; }
  // Back to "not computed", keeping no storage.
  void Term();
  // Takes a copy of another request's parameters; ZU_InsufficientMemory leaves these not computed.
  ZURESULT DoCopy(const ZuInitialSoundParams& in_src);

  ZuSoundParams soundParams;
  ZuMutedMap mutedMap;
  ZuPBIModValues ranges;
  ZuModulatorToTriggerArray modulators;
  CZuParameterNodeBase* pParamsValidFromNode = nullptr;  // not referenced: the request keeps it alive
  CZuParameterNodeBase* pControlBus = nullptr;           // whose global values are in soundParams
};
