#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

ZURESULT ZuNodeExecuteAction(CZuParameterNodeBase*, ActionParams& in_params) {
  ZuSeamCalls::Record("CZuParameterNodeBase::ExecuteAction", ZuPackActionParams(in_params));
  return ZU_Success;
}

ZURESULT ZuNodePlayAction(CZuParameterNodeBase* in_pNode, const CZuActionPlay&, const ZuPendingAction&) {
  ZuSeamCalls::Record("CZuParameterNode::Play", in_pNode->ID());
  return ZU_Success;
}

bool ZuNodeIsRanSeqCntr(CZuParameterNodeBase*) { return false; }
