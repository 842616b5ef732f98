// The whole engine rendering offline for the benchmarks against OpenAL Soft: the demo banks made by
// this build's bank program (FENVO_BENCH_BANKGEN), 512-frame buffers at 48 kHz, the dummy sink, no
// job workers, a listener object at the origin, Init.bnk and Demo.bnk (or another bank) loaded.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuTestJavaHost.h"
#include "ZuTestPosixFileHook.h"

namespace ZuBenchOffline {

const int kRate = 48000;
const ZuUInt32 kFrames = 512;
const ZuGameObjectID kListener = 1;

#ifdef FENVO_BENCH_BANKGEN
// The demo banks in a fresh folder.
inline bool MakeBanks(std::string& out_dir) {
  char templ[] = "/tmp/fenvo_bench_render_XXXXXX";
  if (!mkdtemp(templ)) return false;
  out_dir = std::string(templ) + "/";
  const std::string cmd = std::string(FENVO_BENCH_BANKGEN) + " " + out_dir + " >/dev/null";
  return system(cmd.c_str()) == 0;
}
#endif

// The engine over the banks folder, offline, with the listener object; no bank loaded.
// in_output: the main output's channels (a count of 0 leaves the default).
inline bool StartEngine(ZuTest::PosixFileHook& io_hook, const std::string& in_banks, ZuChannelConfig in_output) {
  namespace SE = ZU::SoundEngine;
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return false;
  ZuStreamMgrSettings mgrSettings;
  ZU::StreamMgr::GetDefaultSettings(mgrSettings);
  if (!ZU::StreamMgr::Create(mgrSettings)) return false;
  io_hook.SetBanksPath(in_banks.c_str());
  ZuDeviceSettings devSettings;
  ZU::StreamMgr::GetDefaultDeviceSettings(devSettings);
  if (io_hook.Init(devSettings) != ZU_Success) return false;
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  SE::GetDefaultInitSettings(settings);
  SE::GetDefaultPlatformInitSettings(platform);
  settings.uNumSamplesPerFrame = kFrames;
  settings.bUseLEngineThread = false;
  if (in_output.uNumChannels) settings.settingsMainOutput.channelConfig = in_output;
  platform.uSampleRate = kRate;
  ZuTestJava::PassHostJavaVM(platform);
  if (SE::Init(&settings, &platform) != ZU_Success) return false;
  // The global voice limit (256 by default) would make half of the 512 voices virtual while OpenAL
  // Soft plays them all.
  if (SE::SetMaxNumVoicesLimitInternal(1024, SE::ZuCommandPriority_Game) != ZU_Success) return false;
  if (SE::SetOfflineRendering(true) != ZU_Success) return false;
  if (SE::SetOfflineRenderingFrameTime(((ZuReal32)kFrames - 0.25f) / (ZuReal32)kRate) != ZU_Success) return false;
  g_pAudioMgr->RenderAudio(true, true);
  ZuSoundPosition pos = {};
  pos.orientationFront.Z = 1.0f;
  pos.orientationTop.Y = 1.0f;
  if (SE::RegisterGameObj(kListener, "bench") != ZU_Success || SE::SetDefaultListeners(&kListener, 1) != ZU_Success ||
      SE::SetPosition(kListener, pos) != ZU_Success)
    return false;
  return true;
}

// in_output: the main output's channels (a count of 0 leaves the default); in_pszBank is loaded after
// Init.bnk.
inline bool Start(ZuTest::PosixFileHook& io_hook, const std::string& in_banks, ZuChannelConfig in_output,
                  const char* in_pszBank = "Demo.bnk") {
  namespace SE = ZU::SoundEngine;
  if (!StartEngine(io_hook, in_banks, in_output)) return false;
  ZuBankID id = 0;
  if (SE::LoadBank("Init.bnk", id) != ZU_Success || SE::LoadBank(in_pszBank, id) != ZU_Success) return false;
  g_pAudioMgr->RenderAudio(true, true);
  return true;
}

// One buffer of the frame: RenderAudio until the buffer count moves (the frame time is a little
// under a buffer, so no call renders two).
inline bool RenderOneBuffer() {
  const ZuUInt32 uBefore = g_pAudioMgr->GetBufferTick();
  for (int i = 0; i < 8; ++i) {
    if (ZU::SoundEngine::RenderAudio(true) != ZU_Success) return false;
    if (g_pAudioMgr->GetBufferTick() != uBefore) return true;
  }
  return false;
}

// StopAll, then the buffers in which the voices end.
inline bool StopAllAndDrain() {
  if (ZU::SoundEngine::StopAll() != ZU_Success) return false;
  for (int b = 0; b < 3; ++b)
    if (!RenderOneBuffer()) return false;
  return true;
}

// Game objects in_first to in_first + in_uCount - 1 go, with a buffer for the engine to see it.
inline void UnregisterObjects(ZuGameObjectID in_first, ZuUInt32 in_uCount) {
  for (ZuUInt32 v = 0; v < in_uCount; ++v) ZU::SoundEngine::UnregisterGameObj(in_first + v);
  RenderOneBuffer();
}

// in_bStarted: whether Start succeeded (the sound engine is then terminated too).
inline void Stop(ZuTest::PosixFileHook& io_hook, const std::string& in_banks, bool in_bStarted) {
  if (in_bStarted) {
    ZU::SoundEngine::UnregisterAllGameObj();
    ZU::SoundEngine::ClearBanks();
    ZU::SoundEngine::Term();
  }
  io_hook.Term();
  if (ZU::IZuStreamMgr::Get()) ZU::IZuStreamMgr::Get()->Destroy();
  ZU::MemoryMgr::Term();
  if (!in_banks.empty()) {
    const std::string cmd = "rm -rf '" + in_banks + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", in_banks.c_str());
  }
}

}  // namespace ZuBenchOffline
