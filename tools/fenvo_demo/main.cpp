// Demo host program: exercises what the engine can do so far. It starts the memory manager, runs a
// graph of jobs, writes a file and reads it back through the stream manager, then stops everything.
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
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuTestPosixFileHook.h"

namespace {

bool Check(ZURESULT in_res, const char* in_pszWhat) {
  if (in_res == ZU_Success) return true;
  fprintf(stderr, "%s: %s\n", in_pszWhat, ZuGetResultName(in_res));
  return false;
}

bool RunJobs() {
  ZuJobMgrSettings settings;
  ZU::JobMgr::GetDefaultSettings(settings);
  if (!Check(ZU::JobMgr::Init(settings), "job manager")) return false;

  const ZuUInt32 kJobs = 64;
  std::atomic<ZuUInt64> sum{0};
  ZU::JobMgr::Job jobs[kJobs];
  bool ok = true;
  for (ZuUInt32 i = 0; i < kJobs && ok; ++i) {
    ZU::JobMgr::DispatchableJobHandle hnd;
    ok = ZU::JobMgr::JobCreate(hnd, ZuJobType_Generic, "demo", [i, &sum] { sum += (ZuUInt64)i * i; }) == ZU_Success;
    if (ok) jobs[i] = ZU::JobMgr::Job(hnd, ZuJobType_Generic);
  }
  if (ok) ZU::JobMgr::WorkUntilDone(ZU::JobMgr::WhenAll(jobs, kJobs, "join", ZuJobType_Generic));
  ZU::JobMgr::Term();
  printf("job graph: %u jobs and a join ran, sum of squares %llu (expected %llu)\n", kJobs,
         (unsigned long long)sum.load(), (unsigned long long)((kJobs - 1) * kJobs * (2 * kJobs - 1) / 6));
  return ok;
}

bool RunStreams() {
  char dir[] = "/tmp/fenvo_demo_XXXXXX";
  if (!mkdtemp(dir)) return false;
  const std::string path = std::string(dir) + "/demo.bin";
  std::vector<unsigned char> bytes(100000);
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
  unlink(path.c_str());
  rmdir(dir);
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
  for (int i = 0; i < 64; ++i) blocks[i] = ZU::MemoryMgr::Malloc(ZuMemID_Object, 64 + i * 32);
  printf("reserved with 64 small blocks: %zu bytes\n", ZU::MemoryMgr::TotalReservedMemorySize());
  for (int i = 0; i < 64; ++i) ZU::MemoryMgr::Free(ZuMemID_Object, blocks[i]);

  const bool ok = RunJobs() && RunStreams();

  ZU::MemoryMgr::Term();
  printf("memory manager stopped\n");
  return ok ? 0 : 1;
}
