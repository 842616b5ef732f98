// The whole sound engine as a host brings it up: the memory manager over the counting hooks, a
// stream manager with a POSIX device over a temporary banks folder, 0 or 4 job workers, chosen
// settings, and a stepper that renders frames on the caller (no audio thread) against the scripted
// output, one buffer a frame.
#pragma once

#include <string>

#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "support/ZuTestPosixFileHook.h"

namespace ZuTest {

class Engine {
 public:
  Engine();
  ~Engine();  // Term and StopHost when still up

  // Memory manager, stream manager and device. ZU_Success or the first failure.
  ZURESULT StartHost();
  // Destroys the device and the stream manager, joins the workers and terminates the memory
  // manager; false when engine blocks were left behind.
  bool StopHost();

  // Defaults with in_uWorkers job workers (0: none), frames on the audio thread or on the caller, a
  // command queue of 64 KiB, and the program's Java VM as the host's (ZuTestJava::PassHostJavaVM).
  static void Settings(ZuInitSettings& out_settings, ZuPlatformInitSettings& out_platform, ZuUInt32 in_uWorkers,
                       bool in_bAudioThread);
  // Init with those settings, over the scripted output (one buffer a count unless scripted).
  ZURESULT Init(ZuUInt32 in_uWorkers = 0, bool in_bAudioThread = false);
  ZURESULT Init(ZuInitSettings* in_pSettings, ZuPlatformInitSettings* in_pPlatform);
  void Term();

  // Renders in_uFrames frames of one buffer each on the caller (the engine has no audio thread).
  void Step(ZuUInt32 in_uFrames = 1);

  const std::string& BanksPath() const { return m_banksPath; }
  // Engine blocks live now, the temporary allocator's scratch aside (the memory manager frees it);
  // the host's own (the stream manager's) are counted at StartHost.
  long LiveBlocks() const;
  long HostBlocks() const { return m_hostBlocks; }
  // The host's file hook (null while the host is down).
  PosixFileHook* Hook() const { return m_pHook; }

 private:
  std::string m_banksPath;
  PosixFileHook* m_pHook;
  long m_hostBlocks;
  bool m_bHostUp;
};

}  // namespace ZuTest
