#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURendererCtxNotifSeam.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"

ZURESULT CZuURenderer::Init() {
  ZuSeamCalls::Record("CZuURenderer::Init");
  return CZuLEngine::Init();
}

void CZuURenderer::Term() {
  ZuSeamCalls::Record("CZuURenderer::Term");
  CZuLEngine::Term();
  // What the lower engine reported on its way out is delivered before the voices go.
  ZuCtxNotifSeam::DeliverAll();
  ZuCtxNotifSeam::TerminateListed();
  TermLimiters();
  CZuParamTarget::TermTargets();
}


void CZuURenderer::PerformContextNotif() { ZuSeamCalls::Record("CZuURenderer::PerformContextNotif"); }

void CZuURenderer::ProcessCommandAnyNode(ActionParams& in_params) {
  ZuSeamCalls::Record("CZuURenderer::ProcessCommandAnyNode", ZuPackActionParams(in_params));
}

void CZuURenderer::ProcessCommandAnyNodeExcept(ActionParamsExcept& in_params) {
  ZuSeamCalls::Record("CZuURenderer::ProcessCommandAnyNodeExcept", ZuPackActionParams(in_params));
}

void CZuURenderer::StopAllUsingThisSlot(CZuUsageSlot* in_pSlot) {
  ZuSeamCalls::Record("CZuURenderer::StopAllUsingThisSlot", (ZuUInt64)(ZuUIntPtr)in_pSlot);
}

void CZuURenderer::StopAllUsingThisMedia(const void* in_pMedia) {
  ZuSeamCalls::Record("CZuURenderer::StopAllUsingThisMedia", (ZuUInt64)(ZuUIntPtr)in_pMedia);
}

void CZuURenderer::DropAllUsingMedia(const void* in_pMedia) {
  ZuSeamCalls::Record("CZuURenderer::DropAllUsingMedia", (ZuUInt64)(ZuUIntPtr)in_pMedia);
}

void CZuURenderer::SetBusInvalid(bool in_bInvalid) {
  ZuSeamCalls::Record("CZuURenderer::SetBusInvalid", in_bInvalid ? 1 : 0);
}
