// An Android host for sink tests: the pipeline host at a chosen frame size, the test Java VM, the
// Android system made from it as the engine's, and the virtual AAudio device reset to a configuration.
#pragma once

#include <aaudio/ZuVirtualAudioDevice.h>

#include <memory>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZuTestJavaVM.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestPipelineHost.h"

namespace ZuTest {

// A test's own VM and its activity in the settings, with the phone's rounding to the device and the
// output API asked for.
inline void PassJavaVM(ZuTestJava::VM& in_vm, ZuPlatformInitSettings& io_settings,
                       ZuAudioAPI in_api = ZuAudioAPI_Default) {
  io_settings.eAudioAPI = in_api;
  io_settings.bRoundFrameSizeToHWSize = true;
  io_settings.pJavaVM = in_vm.Get();
  io_settings.jActivity = in_vm.Activity();
}

// The platform defaults with the test VM and its activity, as the phone's host passes them.
inline ZuPlatformInitSettings AndroidSettings(ZuTestJava::VM& in_vm, ZuAudioAPI in_api = ZuAudioAPI_Default) {
  ZuPlatformInitSettings s{};
  CZuLEngine::GetDefaultPlatformInitSettings(s);
  PassJavaVM(in_vm, s, in_api);
  return s;
}

// The whole engine on its audio thread, with in_uWorkers job workers (by default those the environment
// asks for) and in_vm passed as the phone's host does; the plug-in registry is started first (the
// engine's start-up does not yet), and the device gives the budget. The host must be started.
inline ZURESULT InitAndroidEngine(Engine& io_engine, ZuTestJava::VM& in_vm, ZuInitSettings& out_settings,
                                  ZuUInt32 in_uWorkers = JobWorkers::CountFromEnvironment()) {
  ZuPlatformInitSettings platform;
  Engine::Settings(out_settings, platform, in_uWorkers, true);
  PassJavaVM(in_vm, platform);
  ZURESULT e = CZuEffectsMgr::Init(nullptr);
  if (e == ZU_Success) e = io_engine.Init(&out_settings, &platform);
  CZuOutputMgr::s_pfnDataNeeded = nullptr;
  return e;
}

class AndroidHost {
 public:
  ZURESULT Start(ZuUInt32 in_uFrames, const ZuVirtualAudio::DeviceConfig& in_device,
                 ZuAudioAPI in_api = ZuAudioAPI_Default) {
    const ZURESULT e = m_pipeline.Start(in_uFrames);
    if (e != ZU_Success) return e;
    m_bStarted = true;
    m_pDevice = ZuVirtualAudio::GetDevice();
    if (!m_pDevice) return ZU_Fail;
    m_pDevice->Reset(in_device);
    m_savedPD = g_PDSettings;
    g_PDSettings = AndroidSettings(m_vm, in_api);
    m_system.reset(new CZuAndroidSystem);
    const ZURESULT eInit = m_system->Init(g_PDSettings);
    CZuLEngine::m_androidSystem = m_system.get();
    return eInit;
  }
  // Nothing when not started.
  bool Stop() {
    if (!m_bStarted) return true;
    m_bStarted = false;
    CZuLEngine::m_androidSystem = nullptr;
    if (m_system) m_system->Term();
    m_system.reset();
    g_PDSettings = m_savedPD;
    return m_pipeline.Stop();
  }

  ZuTestJava::VM m_vm;
  std::unique_ptr<CZuAndroidSystem> m_system;
  ZuVirtualAudio::Device* m_pDevice = nullptr;

 private:
  PipelineHost m_pipeline;
  bool m_bStarted = false;
  ZuPlatformInitSettings m_savedPD{};
};

}  // namespace ZuTest
