// A 64 MiB bank of 256 media loaded in one block: from a file through the POSIX hook against read()
// of the file plus a memcpy of its DATA body, and from memory (copied) against memcpy of the bank,
// page cache warm. Prints MB/s and the ratio ours / reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuBenchRatio.h"
#include "ZuTestBankLoadHost.h"
#include "ZuTestBankWriter.h"
#include "ZuTestPosixFileHook.h"

namespace {

// One 64 MiB bank is built once, kept in memory and written to a file, and every case works on
// those same bytes. The Zu cases push the file or the memory image through LoadThroughParser,
// which sets the reader's source, runs the parser and checks what the host received. The Ref cases
// do the bare read, allocation and copy by hand. All cases share g_fixture, so main must fill it
// before the benchmarks run and remove it after them.
const ZuUInt32 kNumMedia = 256;
// 67108864 / 256 = 262144 bytes for each medium, with no remainder, so the media add up to exactly
// 64 MiB.
const ZuUInt32 kMediumSize = (64u << 20) / kNumMedia;

struct Fixture {
  std::string dir;
  std::string path;
  std::vector<ZuUInt8> bank;
  size_t uDataOffset = 0;
  size_t uDataSize = 0;

  bool Make() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/fenvo_bench_bank_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    dir = pattern;
    path = dir + "/big.bnk";
    std::vector<ZuTest::MediaSpec> media;
    // IDs run from 1000 to 1255. Each medium is filled with a single byte value that wraps at 256:
    // medium 36 holds 253, medium 37 holds 260 - 256 = 4. No two media share a value.
    for (ZuUInt32 i = 0; i < kNumMedia; ++i)
      media.push_back(ZuTest::MediaSpec{1000 + i, std::vector<ZuUInt8>(kMediumSize, (ZuUInt8)(i * 7 + 1)), 0});
    ZuTest::BankWriter w;
    w.Header().Media(media);
    bank = w.Bytes();
    uDataSize = (size_t)kNumMedia * kMediumSize;
    // Counted back from the end, so it holds only while the writer puts the media bodies last,
    // with no padding between or after them.
    uDataOffset = bank.size() - uDataSize;
    return ZuTest::BankWriter::WriteFile(path, bank);
  }
  // The file goes first, because rmdir only removes an empty directory.
  void Remove() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

Fixture g_fixture;

// Host and parser are new on each call, while the caller's reader is reused. A load counts as good
// only if the parser succeeds, all 256 media were registered and the data size matches the
// fixture; a partial load would otherwise look fast.
bool LoadThroughParser(CZuBankReader& io_reader, bool in_bFromFile) {
  ZuTest::BankLoadHost host;
  host.pReader = &io_reader;
  // The file name is relative to the banks path that FileLoad gives its hook.
  const ZURESULT ro = in_bFromFile ? io_reader.SetFile("big.bnk", 0)
                                   : io_reader.SetFile(g_fixture.bank.data(), (ZuUInt32)g_fixture.bank.size());
  if (ro != ZU_Success) return false;
  CZuBankParser parser(io_reader, host);
  const bool ok = parser.LoadBank(host.Slot(), ZuLoadBankDataMode_OneBlock, false, false) == ZU_Success &&
                  host.slot.registered.size() == kNumMedia && host.slot.uDataSize == g_fixture.uDataSize;
  benchmark::DoNotOptimize(host.slot.pData);
  return ok;
}

// Every case counts the whole bank, even where only the DATA body is copied, so the rates share
// one base. Bytes are also set as items because main reads the reporter's item rates as bytes per
// second.
void SetBytes(benchmark::State& state) {
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)g_fixture.bank.size());
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)g_fixture.bank.size());
}

// With the device's own I/O thread, or driven by the waiting reader.
void FileLoad(benchmark::State& state, bool in_bIOThread) {
  ZuTest::PosixFileHook hook;
  // The switch is global: it has to be set before Init creates the device, and it is reset before
  // the result is checked so that a failure does not leave it changed for the next case.
  ZU::StreamMgr::SetUsingIOThread(in_bIOThread);
  ZuDeviceSettings settings;
  ZU::StreamMgr::GetDefaultDeviceSettings(settings);
  settings.uGranularity = 1 << 20;
  hook.SetBanksPath((g_fixture.dir + "/").c_str());
  const bool bDevice = hook.Init(settings) == ZU_Success;
  ZU::StreamMgr::ResetUsingIOThread();
  if (!bDevice) {
    state.SkipWithError("device creation failed");
    return;
  }
  CZuBankReader reader;
  reader.Init();
  for (auto _ : state)
    if (!LoadThroughParser(reader, true)) state.SkipWithError("load failed");
  // The reader ends before the hook, whose device it reads through.
  reader.Term();
  hook.Term();
  SetBytes(state);
}

void Zu_FileLoadIOThread(benchmark::State& state) { FileLoad(state, true); }
void Zu_FileLoadReaderDriven(benchmark::State& state) { FileLoad(state, false); }

void Ref_FileLoad(benchmark::State& state) {
  std::vector<ZuUInt8> file(g_fixture.bank.size());
  for (auto _ : state) {
    const int fd = open(g_fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t done = 0;
    // read may return fewer bytes than asked, so it repeats until the file is complete. A failed
    // open skips the loop and leaves done at 0, which the size check below reports.
    while (fd >= 0 && done < file.size()) {
      const ssize_t n = read(fd, file.data() + done, file.size() - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    if (fd >= 0) close(fd);
    // Allocated and freed inside the loop, so the reference pays for a new block each time; the
    // file buffer above is allocated once.
    ZuUInt8* pData = static_cast<ZuUInt8*>(malloc(g_fixture.uDataSize));
    if (done != file.size() || !pData) state.SkipWithError("read failed");
    if (pData) memcpy(pData, file.data() + g_fixture.uDataOffset, g_fixture.uDataSize);
    benchmark::DoNotOptimize(pData);
    free(pData);
  }
  SetBytes(state);
}

void Zu_MemoryCopy(benchmark::State& state) {
  CZuBankReader reader;
  reader.Init();
  for (auto _ : state)
    if (!LoadThroughParser(reader, false)) state.SkipWithError("load failed");
  reader.Term();
  SetBytes(state);
}

void Ref_MemoryCopy(benchmark::State& state) {
  for (auto _ : state) {
    ZuUInt8* p = static_cast<ZuUInt8*>(malloc(g_fixture.bank.size()));
    if (!p) state.SkipWithError("no memory");
    if (p) memcpy(p, g_fixture.bank.data(), g_fixture.bank.size());
    benchmark::DoNotOptimize(p);
    free(p);
  }
  SetBytes(state);
}

}  // namespace

// Wall time, because the CPU time of the benchmark's thread would miss work done on the I/O
// thread.
BENCHMARK(Zu_FileLoadIOThread)->Name("Zu/FileLoad/iothread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Zu_FileLoadReaderDriven)->Name("Zu/FileLoad/readerdriven")->Unit(benchmark::kMillisecond)->UseRealTime();
// The same reference is registered twice, so that each Zu file case has a partner with the same
// name after the prefix.
BENCHMARK(Ref_FileLoad)->Name("Ref/FileLoad/iothread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_FileLoad)->Name("Ref/FileLoad/readerdriven")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Zu_MemoryCopy)->Name("Zu/MemoryCopy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_MemoryCopy)->Name("Ref/MemoryCopy")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return 1;
  ZuStreamMgrSettings stmSettings;
  ZU::StreamMgr::GetDefaultSettings(stmSettings);
  if (!ZU::StreamMgr::Create(stmSettings) || !g_fixture.Make()) return 1;
  g_settings.uBankReadBufferSize = 32768;

  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nMB/s:\n");
  // Decimal megabytes: a load of 64 MiB in 10 ms shows as about 6711.
  for (const auto& r : reporter.Rates()) printf("  %-30s %8.1f\n", r.first.c_str(), r.second / 1e6);
  g_fixture.Remove();
  return 0;
}
