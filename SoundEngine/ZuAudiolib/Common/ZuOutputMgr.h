// The output manager: the list of output devices (the primary one first), the master volume, the
// frame budget the sinks ask for, engine suspension and silent mode, the pacing thread
// "ZU Suspended", and output capture across devices. All state is static, one per process; it runs
// on the audio thread under the global lock except where a member says otherwise.
#pragma once

#include <atomic>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuMetering.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
class CZuBusCtx;
}

class CZuOutputMgr {
 public:
  enum eSuspendState : ZuUInt32 {
    eActive = 0,
    eSuspendPending = 1,
    eSuspended = 2,
    eWakeupPending = 3,
    EngineRunning = eActive,
    EngineSuspended = eSuspended,
  };
  enum MainDeviceState : ZuUInt32 { PreInitBank = 0, Initialized = 1, Failed = 2 };

  struct ZuDeviceList {
    ZuDevice* pFirst;
    ZuDevice* pLast;
    ZuUInt32 uLength;
  };

  // Tests may script the frame budget: when set, IsDataNeeded answers it and leaves the devices alone.
  typedef ZuUInt32 (*DataNeededFunc)(void* in_pCookie);

  // The pacing thread and a provisional primary device on the dummy sink.
  static ZURESULT Init();
  // Every device (secondary ones first) with a Removal notice, the thread, the capture name.
  static void Term();
  // The lower engine's termination: what a Term that never came (no audio thread ended) left behind.
  static void TermIfRunning();

  static ZURESULT InitMainDevice(const ZuOutputSettings& in_settings);
  // Takes the listeners over on success.
  static ZURESULT AddOutputDevice(const ZuOutputSettings& in_settings, ZuListenerSet& io_listeners);
  static ZURESULT RemoveOutputDevice(ZuOutputDeviceID in_idOutput, bool in_bNotify);
  static ZURESULT ReplaceDevice(const ZuOutputSettings& in_settings, ZuOutputDeviceID in_idOutput);
  static ZURESULT SetOutputVolume(ZuOutputDeviceID in_idOutput, ZuReal32 in_fVolume);

  static ZuDevice* GetDevice(ZuOutputDeviceID in_idOutput);
  // The lookup by halves: a zero half is resolved to the default device and written back (both 0:
  // the primary's halves). No exact match, a request without a device ID and in_bFindAny: the first
  // device of the share set.
  static ZuDevice* GetDevice(ZuUniqueID& io_shareSet, ZuUInt32& io_idDevice, bool in_bFindAny);
  static ZuDevice* GetPrimaryDevice();
  static ZuDevice* GetPluginDevice(ZuPluginID in_pluginID);
  // The device a bus instance mixes into, or null.
  static ZuDevice* FindDevice(const ZU::CZuBusCtx& in_busCtx);
  // Whether any output device exists; read by game threads.
  static bool HasAnyDevice();

  // The buffers to render now, 0 for none (device upkeep on the way).
  static ZuUInt32 IsDataNeeded();
  static ZuUInt32 DataNeeded() { return IsDataNeeded(); }
  static ZuUInt32 ManageDevicesState(bool in_bDoReinitNow);
  static void EndOfFrame();

  static ZURESULT SetDeviceSuspended(bool in_bSuspend, bool in_bRender, ZuUInt32 in_uDelayMs);
  static ZURESULT StartSilentMode(bool in_bRender, bool in_bNotify);
  // True when a real primary sink runs again.
  static bool ExitSilentMode();
  // Any thread: the primary device is reset at the next frame.
  static void ResetMainDevice();

  static void StartOutputCapture(const char* in_pszName);
  static void StopOutputCapture();
  static void AddOutputCaptureMarker(const char* in_pszText, ZuUInt32 in_uLength);

  // The device-level meter does nothing more than find its device.
  static ZURESULT EnableMeteringCallback(ZuOutputDeviceID in_idOutput, ZuMeteringFlags in_eFlags);
  // The list keeps the primary first by construction.
  static void AssertPrimaryIsFirst() {}

  static void SetListenersOnDevice(ZuListenerSet& io_listeners, ZuDevice& io_device);
  static void UnsetListenersOnDevice(ZuDevice& io_device);
  static void SetSinkCallback(ZuDeviceStatusCallbackFunc in_pCallback) { s_pSinkCallback = in_pCallback; }
  static void NotifyDeviceStatus(const ZuDevice* in_pDevice, ZuAudioDeviceEvent in_eEvent, ZURESULT in_eResult);
  // A share set of 0 becomes "System"; the device half becomes the platform's default device.
  static void ReplaceIDForDefaultDevice(ZuUniqueID& io_shareSet, ZuUInt32& io_idDevice);
  // Wakes the audio thread when there is one (any thread).
  static void WakeAudioThread();

  // Tests: destroys every device (no notices) and the thread, forgets the scripted budget and puts
  // the suspension fields back to their start values.
  static void ResetStandIn();

  static ZuDeviceList m_listDevices;
  static ZuRamp m_masterVolume;
  static ZuDeviceCapture::NameTemplate m_captureName;
  static std::atomic<ZuUInt32> m_uResetDevice;
  static std::atomic<ZuUInt32> m_uLastReset;
  // Read by the pacing thread.
  static std::atomic<bool> m_bAllSecondaryOutputs;
  static std::atomic<ZuUInt32> m_eEngineSuspendState;
  static std::atomic<bool> m_bRenderWhileSuspended;
  static std::atomic<bool> m_bStopSuspendThread;
  static ZuThread m_hSuspendedThread;
  static ZuSemaphore m_hRunSuspendedThread;
  static bool m_bSuspendThreadRunning;
  static ZuUInt32 m_uSuspendDelay;
  static ZuListenerSet m_setAssignedListeners;
  static std::atomic<ZuDeviceStatusCallbackFunc> s_pSinkCallback;  // set by game threads
  static std::atomic<MainDeviceState> m_mainDeviceState;  // set on the audio thread, read by game threads
  static ZuReal32 m_fVolumeBeforeSuspend;

  static std::atomic<DataNeededFunc> s_pfnDataNeeded;
  static void* s_pDataNeededCookie;

 private:
  static ZURESULT _AddOutputDevice(ZuOutputDeviceID in_key, const ZuOutputSettings& in_settings,
                                   ZuListenerSet& io_listeners, bool in_bMainDevice, bool in_bFollowDefault);
  static ZURESULT InitSink(ZuDevice*& io_pDevice);
  static ZURESULT InitDevice(ZuDevice& io_device, const ZuListenerSet& in_listeners);
  static ZuDevice* FindByHalves(ZuUniqueID in_shareSet, ZuUInt32 in_idDevice, bool in_bFindAny);
  // A device of the list other than in_pExcept running the "System" share set.
  static ZuDevice* FindSystemDevice(const ZuDevice* in_pExcept);
  // The device becomes the primary one, first in the list (unless a primary exists).
  static void MakePrimary(ZuDevice& io_device);
  static void Link(ZuDevice* in_pDevice, bool in_bFirst);
  static void Unlink(ZuDevice* in_pDevice);
  static void DestroyDevice(ZuDevice* in_pDevice);
  static void RebuildAssignedListeners();
  static void* SuspendedThreadFunc(void* in_pParam);
  static void TermAll();
};
