// Seam: stands in for the output manager until the voice pipeline and its devices exist. It records
// every call, answers with results a test may set, and keeps the fields the audio frame reads; a
// test drives them (tests/support's scripted output) the way real devices would.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuDevice;
namespace ZU {
class CZuBusCtx;
}

class CZuOutputMgr {
 public:
  enum EngineSuspendState { EngineRunning = 0, EngineSuspended = 2 };
  enum MainDeviceState : ZuUInt32 { PreInitBank = 0, Initialized = 1, Failed = 2 };

  // The buffers the devices need now; asked by the lower engine once per count.
  typedef ZuUInt32 (*DataNeededFunc)(void* in_pCookie);

  // Dummy sinks for every device: m_bRenderWhileSuspended = in_bRender; every dummy is made, so
  // m_bAllSecondaryOutputs is set.
  static ZURESULT StartSilentMode(bool in_bRender, bool in_bNotify);
  // Devices back to normal: m_bAllSecondaryOutputs cleared.
  static void ExitSilentMode();
  // Suspending sets m_eEngineSuspendState to EngineSuspended and keeps in_bRender; waking clears the
  // state and leaves silent mode. Nothing changes unless the result (s_eSuspendResult) is ZU_Success.
  static ZURESULT SetDeviceSuspended(bool in_bSuspend, bool in_bRender, ZuUInt32 in_uDelayMs);
  // On success the main device exists and is initialised.
  static ZURESULT InitMainDevice(const ZuOutputSettings& in_settings);
  static ZURESULT ReplaceDevice(const ZuOutputSettings& in_settings, ZuOutputDeviceID in_idOutput);
  static void Term();

  static ZuUInt32 DataNeeded();
  // Whether any output device exists (the device list is not empty).
  static bool HasAnyDevice() { return s_bDeviceExists; }
  // The device a bus instance mixes into, or null.
  static ZuDevice* FindDevice(const ZU::CZuBusCtx& in_busCtx);

  // Puts the fields and results back to their start values and removes the data-needed function.
  static void ResetStandIn();

  static bool m_bAllSecondaryOutputs;  // no real device drives the timing
  static ZuUInt32 m_eEngineSuspendState;
  static bool m_bRenderWhileSuspended;
  static ZuUInt32 m_uResetDevice;  // differs from m_uLastReset while a device reset is pending
  static ZuUInt32 m_uLastReset;

  static std::atomic<MainDeviceState> m_mainDeviceState;  // set on the audio thread, read by game threads
  static std::atomic<bool> s_bDeviceExists;  // stands for a non-empty m_listDevices

  static DataNeededFunc s_pfnDataNeeded;  // null: no buffer is needed
  static void* s_pDataNeededCookie;
  static ZURESULT s_eInitMainDeviceResult;
  static ZURESULT s_eReplaceDeviceResult;
  static ZURESULT s_eSuspendResult;
};
