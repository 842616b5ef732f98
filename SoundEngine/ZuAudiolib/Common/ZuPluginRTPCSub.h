// Seam: stands in for a running plug-in instance's subscriber to game-parameter changes until the
// game-sync side of plug-in parameters exists. It keeps the effect settings (one reference) and the
// instance's parameter clone, which stays null as the settings stand-in has no parameter object.
// Calls are recorded under "PluginRTPCSub::<name>".
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

class CZuBehavioralCtx;

class PluginRTPCSub {
 public:
  PluginRTPCSub() : pParam(nullptr), pFx(nullptr) {}
  ~PluginRTPCSub() { Term(); }

  // The voice's clone of the settings' parameters, subscribed at the context's scope; false without
  // settings.
  bool Clone(CZuFxBase* in_pFx, CZuBehavioralCtx* in_pCtx) {
    (void)in_pCtx;
    ZuSeamCalls::Record("PluginRTPCSub::Clone", in_pFx ? in_pFx->ID() : 0);
    Term();
    if (!in_pFx) return false;
    in_pFx->AddRef();
    pFx = in_pFx;
    return true;
  }
  // A sink's parameter clone, subscribed to the game syncs of its audio-device share set.
  void Subscribe(IZuPluginParam* in_pParam, ZuUniqueID in_shareSetID) {
    ZuSeamCalls::Record("PluginRTPCSub::Subscribe", in_shareSetID);
    Term();
    pParam = in_pParam;
  }
  // What a game-parameter change does to the subscribed clone; ZU_Fail without one.
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
    ZuSeamCalls::Record("PluginRTPCSub::SetParam", in_paramID);
    return pParam ? pParam->SetParam(in_paramID, in_pValue, in_uParamSize) : ZU_Fail;
  }
  void Term() {
    if (!pFx) {
      pParam = nullptr;
      return;
    }
    ZuSeamCalls::Record("PluginRTPCSub::Term", pFx->ID());
    pFx->Release();
    pFx = nullptr;
    pParam = nullptr;
  }
  ZuPluginID GetPluginID() const { return pFx ? pFx->GetFXID() : 0; }

  IZuPluginParam* pParam;
  CZuFxBase* pFx;

 private:
  PluginRTPCSub(const PluginRTPCSub&) = delete;
  PluginRTPCSub& operator=(const PluginRTPCSub&) = delete;
};
