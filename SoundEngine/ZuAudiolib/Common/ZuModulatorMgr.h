// The entry point of modulators: starts them when something plays, gives the voice pipeline the
// straight-line transforms of audio-rate modulation, and runs the modulator engine once per audio
// buffer (the frame calls it through g_pModulatorMgr while that is set). Audio thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuRtpcCurveArray;
class CZuConversionTable;
class CZuModulatorData;
class CZuModulatorEngine;
class CZuRegisteredObj;
struct ZuModulatorToTrigger;
struct ZuModulatorToTriggerArray;

typedef ZuModulatorToTriggerArray ZuModulatorsToTrigger;

class CZuModulatorMgr {
 public:
  CZuModulatorMgr() : m_pEngine(nullptr) {}
  ~CZuModulatorMgr() { FreeEngine(); }

  // The zeroed engine; ZU_InsufficientMemory.
  ZURESULT Init();
  // Stops the engine's instances and batches, keeping the engine (early in engine termination).
  void TermModulatorEngine();
  void Term();
  void ProcessModulators();

  static void Trigger(const ZuModulatorsToTrigger& in_modulators, const ZuModulatorTriggerParams& in_params,
                      CZuModulatorData* io_pData);
  static void Trigger(const ZuModulatorProviderInfo& in_provider, const ZuRtpcCurveArray& in_curves,
                      const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData);
  static void Trigger(const ZuModulatorProviderInfo& in_provider, ZuModulatorID in_id,
                      const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData);
  static void TriggerModulator(CZuModulator* in_pModulator, const ZuModulatorProviderInfo& in_provider,
                               const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData);
  // Appends every modulator a modulator curve of the array names, each with a reference.
  static void GetModulators(const ZuRtpcCurveArray& in_curves, ZuModulatorToTrigger& io_entry);

  // Whether the modulator's volume and make-up gain are applied by the voice pipeline; false for an
  // unknown modulator.
  static bool SupportsAutomatedParams(ZuModulatorID in_modulatorID);
  static bool GetParamXfrm(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_prop, ZuModulatorID in_id,
                           ZuModulatorParamXfrm& out_xfrm);
  static void GetParamXfrm(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_prop, ZuModulatorID in_id,
                           ZuModulatorParamXfrmArray& io_xfrms);
  static void GetParamXfrms(const ZuRtpcCurveArray& in_curves, ZuModulatorID in_id, ZuModulatorParamXfrmArray& io_xfrms);
  // The straight line through a curve's first two points, as gains. False when it is not finite.
  static bool GetLine(const CZuConversionTable& in_table, ZuReal32& out_fSlope, ZuReal32& out_fIntercept);

  // Scopes at which a plug-in's subscription triggers a modulator.
  enum TriggerScope : ZuUInt32 { Scope_GameObject = 2, Scope_Global = 3 };
  // Starts the modulator for a plug-in instance's subscription (also recorded for the probe).
  static void TriggerForSubscription(ZuModulatorID in_modulatorID, TriggerScope in_eScope, CZuRegisteredObj* in_pGameObj,
                                     CZuModulatorData* io_pData);

  void SetKey(ZuModulatorID in_modulatorID, const ZuRTPCKey& in_key);
  // Finishes the modulator's contexts within the key.
  void UnsetValuesMatching(ZuModulatorID in_modulatorID, const ZuRTPCKey& in_key);
  void UnsetKey(ZuModulatorID, const ZuRTPCKey&) {}

  CZuModulatorEngine* m_pEngine;

 private:
  void FreeEngine();
  CZuModulatorMgr(const CZuModulatorMgr&) = delete;
  CZuModulatorMgr& operator=(const CZuModulatorMgr&) = delete;
};

extern CZuModulatorMgr* g_pModulatorMgr;
