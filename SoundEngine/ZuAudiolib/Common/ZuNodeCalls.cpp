/*
 * Gathers the calls that actions make on a target node, so that they need only the base class.
 * ZuFillPlayRequest prepares a request from an action and its pending action, and ZuNodePlay
 * starts it on the node.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"

#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"

// The result is ZU_Success whatever the node does with the action.
ZURESULT ZuNodeExecuteAction(CZuParameterNodeBase* in_pNode, ActionParams& in_params) {
  in_pNode->ExecuteAction(in_params);
  return ZU_Success;
}

bool ZuNodeIsRanSeqCntr(CZuParameterNodeBase* in_pNode) {
  return in_pNode->NodeCategory() == ZuNodeCategory_RanSeqCntr;
}

void ZuFillPlayRequest(ZuPBIParams& out_params, CZuParameterNodeBase* in_pNode, const CZuActionPlay& in_action,
                       const ZuPendingAction& in_pending) {
  ZuPBIParams& params = out_params;
  // With this type PlayChildOfMany takes its plain path, without continuation lists.
  params.ePBIType = ZuPBIParams::PBI;
  params.pInstigator = in_pNode;
  params.pGameObj = in_pending.pGameObj;
  params.transParams.TransitionTime = in_action.GetTransitionTime();
  params.transParams.eFadeCurve = in_action.FadeCurve();
  params.userParams.Init(in_pending.UserParam.CustomParam(), in_pending.UserParam.PlayingID());
  params.uFrameOffset = in_pending.LaunchFrameOffset;
  params.bMidiCheckParent = true;
  params.bIsFirst = true;
  params.bPlayDirectly = in_action.PlayDirectly();
}

ZURESULT ZuNodePlay(CZuParameterNodeBase* in_pNode, ZuPBIParams& io_params) {
  // Buses play nothing themselves.
  if (in_pNode->m_bIsBusCategory) return ZU_Fail;
  // The cast is unchecked: it relies on each node with m_bIsBusCategory false being a
  // CZuParameterNode, so the flag must be set beforehand.
  return static_cast<CZuParameterNode*>(in_pNode)->Play(io_params);
}
