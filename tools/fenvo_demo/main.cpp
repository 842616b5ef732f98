// Demo host program: exercises what the engine can do so far. It starts the memory manager, runs a
// graph of jobs, writes a file and reads it back through the stream manager, starts the sound engine
// and renders offline frames while a game object moves, then stops everything.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuTestJavaHost.h"
#include "ZuTestPosixFileHook.h"

namespace {

// Turns a result into a bool so that calls can be chained with &&: the first failure prints its
// label and result name, and the calls after it are skipped.
bool Check(ZURESULT in_res, const char* in_pszWhat) {
  if (in_res == ZU_Success) return true;
  fprintf(stderr, "%s: %s\n", in_pszWhat, ZuGetResultName(in_res));
  return false;
}

// Has 64 jobs each add the square of their index to one shared sum and waits on a join of them
// all. The sum is only printed beside its expected value; the return value tells whether the job
// manager started and every job was created.
bool RunJobs() {
  ZuJobMgrSettings settings;
  ZU::JobMgr::GetDefaultSettings(settings);
  if (!Check(ZU::JobMgr::Init(settings), "job manager")) return false;

  const ZuUInt32 kJobs = 64;
  // The jobs finish in no fixed order and all add to this sum, so it is atomic.
  std::atomic<ZuUInt64> sum{0};
  ZU::JobMgr::Job jobs[kJobs];
  bool ok = true;
  for (ZuUInt32 i = 0; i < kJobs && ok; ++i) {
    ZU::JobMgr::DispatchableJobHandle hnd;
    // The index is captured by value because the loop moves on before the job need have run; the
    // sum is captured by reference, so it has to outlive the jobs.
    ok = ZU::JobMgr::JobCreate(hnd, ZuJobType_Generic, "demo", [i, &sum] { sum += (ZuUInt64)i * i; }) == ZU_Success;
    if (ok) jobs[i] = ZU::JobMgr::Job(hnd, ZuJobType_Generic);
  }
  // Waiting on the join keeps the sum and the job array alive until the last job is done, and
  // comes before Term.
  if (ok) ZU::JobMgr::WorkUntilDone(ZU::JobMgr::WhenAll(jobs, kJobs, "join", ZuJobType_Generic));
  ZU::JobMgr::Term();
  // The squares of 0 to n-1 add up to (n-1)n(2n-1)/6, here 63 * 64 * 127 / 6 = 85344.
  printf("job graph: %u jobs and a join ran, sum of squares %llu (expected %llu)\n", kJobs,
         (unsigned long long)sum.load(), (unsigned long long)((kJobs - 1) * kJobs * (2 * kJobs - 1) / 6));
  return ok;
}

bool RunStreams() {
  // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/fenvo_demo_XXXXXX";
  if (!mkdtemp(dir)) return false;
  const std::string path = std::string(dir) + "/demo.bin";
  std::vector<unsigned char> bytes(100000);
  // As 7 is odd, the pattern takes all 256 byte values before it repeats (3, 10, 17, ...), so data
  // shifted by anything but a multiple of 256 fails the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(i * 7 + 3);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);

  bool ok = false;
  ZuStreamMgrSettings mgrSettings;
  ZU::StreamMgr::GetDefaultSettings(mgrSettings);
  ZU::IZuStreamMgr* pMgr = ZU::StreamMgr::Create(mgrSettings);
  if (pMgr) {
    ZuTest::PosixFileHook hook;
    hook.SetBanksPath((std::string(dir) + "/").c_str());
    ZuDeviceSettings devSettings;
    ZU::StreamMgr::GetDefaultDeviceSettings(devSettings);
    if (Check(hook.Init(devSettings), "stream device")) {
      ZuFileOpenData open;
      open.pszFileName = "demo.bin";
      IZuStdStream* pStream = nullptr;
      if (Check(pMgr->CreateStd(open, pStream, true), "open")) {
        std::vector<unsigned char> back(bytes.size());
        ZuUInt32 total = 0, got = 0;
        ZURESULT res = ZU_Success;
        // Each pass asks for what is still missing, placed behind what has arrived. A read of zero
        // bytes ends the loop, so a file shorter than expected cannot keep it spinning.
        while (res == ZU_Success && total < back.size()) {
          res = pStream->Read(back.data() + total, (ZuUInt32)(back.size() - total), true, ZU_DEFAULT_PRIORITY, 0, got);
          if (got == 0) break;
          total += got;
        }
        ok = res == ZU_Success && total == bytes.size() && back == bytes;
        printf("stream manager: read %u of %zu bytes back through a standard stream: %s\n", total, bytes.size(),
               ok ? "identical" : "DIFFERENT");
        pStream->Destroy();
      }
      hook.Term();
    }
    pMgr->Destroy();
  }
  // rmdir removes only an empty directory, so the file goes first.
  unlink(path.c_str());
  rmdir(dir);
  return ok;
}

// The sound engine with its frames run here, offline: one buffer per RenderAudio.
bool RunSoundEngine() {
  ZuStreamMgrSettings mgrSettings;
  ZU::StreamMgr::GetDefaultSettings(mgrSettings);
  ZU::IZuStreamMgr* pMgr = ZU::StreamMgr::Create(mgrSettings);
  if (!pMgr) return false;
  ZuTest::PosixFileHook hook;
  hook.SetBanksPath("/tmp/");
  ZuDeviceSettings devSettings;
  ZU::StreamMgr::GetDefaultDeviceSettings(devSettings);
  bool ok = Check(hook.Init(devSettings), "stream device");

  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  ZU::SoundEngine::GetDefaultInitSettings(settings);
  ZU::SoundEngine::GetDefaultPlatformInitSettings(platform);
  // Must be set before Init, which takes these settings.
  settings.bUseLEngineThread = false;
  // Where the phone's host passes its Java VM and activity.
  ZuTestJava::PassHostJavaVM(platform);
  ok = ok && Check(ZU::SoundEngine::Init(&settings, &platform), "sound engine");
  if (ok) {
    printf("sound engine started: %u frames per buffer, command queue of %u bytes\n",
           (unsigned)settings.uNumSamplesPerFrame, (unsigned)settings.uCommandQueueSize);
    // The frame time is the length of one buffer at 48 kHz; 1024 frames, for example, would give
    // about 21.3 ms.
    ok = Check(ZU::SoundEngine::SetOfflineRendering(true), "offline rendering") &&
         Check(ZU::SoundEngine::SetOfflineRenderingFrameTime((ZuReal32)settings.uNumSamplesPerFrame / 48000.0f),
               "frame time") &&
         Check(ZU::SoundEngine::RegisterGameObj(100, "Emitter"), "register game object");
    // Read before the loop, so that the difference printed afterwards counts only the buffers
    // rendered here.
    const ZuUInt32 tickBefore = g_pAudioMgr->GetBufferTick();
    for (int frame = 0; ok && frame < 48; ++frame) {
      // The struct starts zeroed, so both orientation vectors are filled in: unit length and at
      // right angles to each other.
      ZuSoundPosition pos = {};
      pos.orientationFront.Z = 1.0f;
      pos.orientationTop.Y = 1.0f;
      pos.position.X = frame * 0.25;
      ok = Check(ZU::SoundEngine::SetPosition(100, pos), "position") &&
           Check(ZU::SoundEngine::RenderAudio(true), "render");
    }
    printf("rendered %u buffers offline while the emitter moved 12 m\n", g_pAudioMgr->GetBufferTick() - tickBefore);
    ok = ok && Check(ZU::SoundEngine::UnregisterGameObj(100), "unregister game object");
    // Runs whenever Init succeeded, even if a later step failed and the object was not
    // unregistered.
    ZU::SoundEngine::Term();
    printf("sound engine stopped\n");
  }
  // Teardown runs in reverse order of creation: sound engine, stream device, then stream manager.
  hook.Term();
  pMgr->Destroy();
  return ok;
}

}  // namespace

int main() {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  settings.uMaxThreadLocalHeapAllocSize = 4096;
  if (!Check(ZU::MemoryMgr::Init(&settings), "memory manager")) return 1;
  printf("memory manager started\ncategories:\n");
  for (int i = 0; i < ZuMemID_NUM; ++i) printf("  %2d  %s\n", i, g_aPoolNames[i]);

  printf("reserved after start: %zu bytes\n", ZU::MemoryMgr::TotalReservedMemorySize());
  void* blocks[64];
  // Sizes run from 64 to 64 + 63 * 32 = 2080 bytes, all below the 4096 set above.
  for (int i = 0; i < 64; ++i) blocks[i] = ZU::MemoryMgr::Malloc(ZuMemID_Object, 64 + i * 32);
  printf("reserved with 64 small blocks: %zu bytes\n", ZU::MemoryMgr::TotalReservedMemorySize());
  for (int i = 0; i < 64; ++i) ZU::MemoryMgr::Free(ZuMemID_Object, blocks[i]);

  // Each part starts and stops its own managers, and the first that fails keeps the later ones
  // from running.
  const bool ok = RunJobs() && RunStreams() && RunSoundEngine();

  ZU::MemoryMgr::Term();
  printf("memory manager stopped\n");
  return ok ? 0 : 1;
}
