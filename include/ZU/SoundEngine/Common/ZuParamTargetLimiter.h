// A voice limiter whose maximum follows the maximum-instances property through game parameters.
#pragma once

#include "ZU/SoundEngine/Common/ZuLimiter.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"

class CZuParamTargetLimiter : public CZuParamTarget, public CZuLimiter {
 public:
  // For the global key (no game object) until Init.
  CZuParamTargetLimiter() : CZuParamTarget(ZuRTPCKey()), CZuLimiter(0, false, false) {}
  ~CZuParamTargetLimiter() override;

  // Stores the rules and the maximum, takes the node's key and, with a node and a maximum, follows the
  // node's game parameters on the maximum.
  void Init(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj, ZuUInt16 in_u16Max, bool in_bKillNewest,
            bool in_bAllowVirtual);

  ZuPropertyBitArray GetTargetedParamsSet() const override { return (ZuPropertyBitArray)1 << kMaxNumInstances; }
  bool RegisterToBusHierarchy() const override { return false; }
  void UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_delivered, ZuUInt32 in_pushed, ZuReal32 in_fValue,
                         ZuReal32 in_fDelta) override;
};
