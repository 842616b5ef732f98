// Seam: stands in for the lower engine (voices, buses, output) until the voice pipeline exists. It
// renders nothing and records every call; the buffer count comes from the output manager, and graph
// requests keep the state the next pass would apply.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuPlatformInitSettings;

class CZuLEngine {
 public:
  enum GraphState : ZuUInt32 { GraphState_None = 0, GraphState_Reevaluate = 1, GraphState_Rebuild = 2 };

  // The buffers the output devices need now (the output manager's data-needed count).
  static ZuUInt32 GetNumBufferNeededAndSubmit();
  static void DoGraphReeval();
  // At the next pass: a full rebuild when in_bDestroyAll, else a re-evaluation (a pending rebuild
  // is never lowered).
  static void ReevaluateGraph(bool in_bDestroyAll);
  // Renders one buffer as jobs after io_job; io_job becomes the job that finishes the render. Voice
  // processing starts here, so the position repository takes the frame's time.
  static void PerformAsync(ZU::JobMgr::Job& io_job);
  // The audio thread's notifications; the end one terminates the output manager.
  static void OnThreadStart();
  static void OnThreadEnd();

  // The platform's own defaults: every thread with a 128 KiB stack, first-in first-out scheduling
  // at its highest priority on any core (the bank thread half-way), either output API, the device's
  // rate, 4 refills, frame size rounded to the hardware, low latency, no handles.
  static void GetDefaultPlatformInitSettings(ZuPlatformInitSettings& out_settings);
  static void GetDefaultOutputSettings(ZuOutputSettings& out_settings);
  // g_PDSettings from the given record, or the defaults; fewer than 2 refills become 4. The result
  // is written back to a given record.
  static void ApplyGlobalSettings(ZuPlatformInitSettings* io_pSettings);
  // The output format is known here: 48 kHz and the engine's frame size.
  static ZURESULT Init();
  static void Term();
  // Destroys every voice, mix bus and disconnected source.
  static void Stop();

  static GraphState m_eGraphState;

  // The file of a plug-in library: the folder (else the registry's folder), "/" when it lacks one,
  // "lib", the name and ".so". Cut to fit, always terminated within in_uMaxLength characters.
  static void GetPluginDLLFullPath(char* out_pszPath, size_t in_uMaxLength, const char* in_pszDllName,
                                   const char* in_pszDllPath);

  // Every voice context recomputes its parameters on its next frame.
  static void SetAllCtxDirty();

  // What the buses ask of their mixing stages (ZuLEngineBusSeams.cpp records them).
  static void UpdateChannelConfig(ZuUniqueID in_busID);
  static void MixBusParamNotification(ZuUniqueID in_busID, ZuUInt32 in_eProp, ZuReal32 in_fDelta);
  static void PositioningChangeNotification(ZuUniqueID in_busID, ZuReal32 in_fValue, ZuUInt32 in_eProp);
  static void ResetBusVolume(ZuUniqueID in_busID);
  static void UpdateMixBusFX(ZuUniqueID in_busID, ZuUInt32 in_uSlot);
  static void BypassAllBusFx(ZuUniqueID in_busID, bool in_bBypass);
  static void BypassBusFx(ZuUniqueID in_busID, ZuUInt32 in_uSlot, bool in_bBypass);
};
