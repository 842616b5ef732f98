/*
 * Brings the engine up in two layers: StartHost raises memory, streaming and the file device, and
 * Init starts the engine over the scripted output. Step renders on the calling thread, then Term
 * and StopHost take the layers down in that order. The block count saved at the end of StartHost
 * is the baseline for LiveBlocks and StopHost, so calling StopHost before Term would count the
 * running engine's blocks as left behind.
 */
#include "ZuTestEngine.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuTestJavaHost.h"
#include "ZuTestJobWorkers.h"
#include "ZuTestMemHooks.h"
#include "ZuTestScriptedOutput.h"

namespace ZuTest {

namespace {

// mkdtemp overwrites the trailing Xs in place, so the pattern is copied to a writable, zero-ended
// buffer. An empty TMPDIR counts as unset, and failure gives an empty path.
std::string MakeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fenvo_engine_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// Blocks outside the temporary allocator. That allocator keeps empty scratch blocks for later frames
// (how many depends on which threads last took scratch) and frees them when the memory manager ends.
long NonScratchLiveCount() { return MemHooks::LiveCount() - MemHooks::LiveCount(ZuMemID_TempAudioRender); }

}  // namespace

Engine::Engine() : m_pHook(nullptr), m_hostBlocks(0), m_bHostUp(false) {}

Engine::~Engine() {
  Term();
  StopHost();
}

ZURESULT Engine::StartHost() {
  ZURESULT eResult = MemHooks::InitMemoryMgr();
  if (eResult != ZU_Success) return eResult;
  MemHooks::Reset();
  ZuStreamMgrSettings stmSettings;
  ZU::StreamMgr::GetDefaultSettings(stmSettings);
  if (!ZU::StreamMgr::Create(stmSettings)) return ZU_Fail;
  m_banksPath = MakeTempDir();
  m_pHook = new PosixFileHook;
  m_pHook->SetBanksPath((m_banksPath + "/").c_str());
  ZuDeviceSettings devSettings;
  ZU::StreamMgr::GetDefaultDeviceSettings(devSettings);
  eResult = m_pHook->Init(devSettings);
  // Set even when the device's Init failed, so StopHost still frees the hook and the stream
  // manager.
  m_bHostUp = true;
  m_hostBlocks = NonScratchLiveCount();
  return eResult;
}

bool Engine::StopHost() {
  if (!m_bHostUp) return true;
  m_bHostUp = false;
  // The device frees a destroyed stream on its I/O thread once the hook has given its transfers back.
  for (int i = 0; i < 5000 && NonScratchLiveCount() != m_hostBlocks; ++i) usleep(1000);
  // Judged before the stream manager goes, because the baseline includes its blocks. The wait
  // above gives up after 5000 sleeps of 1 ms, about five seconds.
  const bool bClean = NonScratchLiveCount() == m_hostBlocks;
  delete m_pHook;
  m_pHook = nullptr;
  if (ZU::IZuStreamMgr::Get()) ZU::IZuStreamMgr::Get()->Destroy();
  // rmdir removes only an empty folder, so a test must first delete the files it put there.
  if (!m_banksPath.empty()) rmdir(m_banksPath.c_str());
  JobWorkers::Stop();
  ScriptedOutput::Uninstall();
  MemHooks::TermMemoryMgr();
  return bClean;
}

long Engine::LiveBlocks() const { return NonScratchLiveCount() - m_hostBlocks; }

void Engine::Settings(ZuInitSettings& out_settings, ZuPlatformInitSettings& out_platform, ZuUInt32 in_uWorkers,
                      bool in_bAudioThread) {
  ZU::SoundEngine::GetDefaultInitSettings(out_settings);
  ZU::SoundEngine::GetDefaultPlatformInitSettings(out_platform);
  out_settings.uCommandQueueSize = 65536;
  out_settings.bUseLEngineThread = in_bAudioThread;
  JobWorkers::Configure(out_settings.settingsJobManager, in_uWorkers);
  // Test machines may not grant real-time scheduling.
  out_platform.threadLEngine.uSchedPolicy = 0;
  // On Linux policy 0 is SCHED_OTHER, which accepts only static priority 0, so the two are set
  // together.
  out_platform.threadLEngine.nPriority = 0;
  ZuTestJava::PassHostJavaVM(out_platform);
}

ZURESULT Engine::Init(ZuUInt32 in_uWorkers, bool in_bAudioThread) {
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  Settings(settings, platform, in_uWorkers, in_bAudioThread);
  return Init(&settings, &platform);
}

ZURESULT Engine::Init(ZuInitSettings* in_pSettings, ZuPlatformInitSettings* in_pPlatform) {
  ScriptedOutput::Install();
  ScriptedOutput::Always(1);
  return ZU::SoundEngine::Init(in_pSettings, in_pPlatform);
}

void Engine::Term() {
  // The destructor calls this again after an explicit Term, hence the check.
  if (ZU::SoundEngine::IsInitialized()) ZU::SoundEngine::Term();
}

void Engine::Step(ZuUInt32 in_uFrames) {
  // Real devices drive the timing from here on.
  ScriptedOutput::SetAllSecondary(false);
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) ZU::SoundEngine::RenderAudio(true);
}

}  // namespace ZuTest
