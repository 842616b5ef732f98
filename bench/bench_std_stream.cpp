// A 32 MiB synchronous read through a standard stream over the POSIX file hook, against a plain
// read() loop over the same file, page cache warm. Prints the stream's throughput as a share of the
// raw one, for the device's default transfer size and for a larger one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuTestPosixFileHook.h"
#include "bench/ZuBenchEngineIO.h"

namespace {

const size_t kFileSize = 32u << 20;

struct Fixture {
  std::string dir;
  std::string path;
  std::vector<unsigned char> buffer;

  bool Make() {
    char pattern[] = "/tmp/fenvo_bench_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    dir = pattern;
    path = dir + "/stream.bin";
    std::vector<unsigned char> bytes(kFileSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(i * 131 + (i >> 12));
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    buffer.resize(kFileSize);
    return ok;
  }
  void Remove() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

Fixture g_fixture;

size_t RawRead(size_t in_uChunk) {
  const int fd = open(g_fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  for (;;) {
    const size_t want = kFileSize - done < in_uChunk ? kFileSize - done : in_uChunk;
    if (want == 0) break;
    const ssize_t n = read(fd, g_fixture.buffer.data() + done, want);
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
  return done;
}

void BM_RawRead(benchmark::State& state) {
  const size_t chunk = (size_t)state.range(0);
  RawRead(chunk);  // warm
  for (auto _ : state) {
    if (RawRead(chunk) != kFileSize) state.SkipWithError("short raw read");
    benchmark::DoNotOptimize(g_fixture.buffer.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
}

// A device 0 over the POSIX file hook, with its own I/O thread or driven by the waiting reader.
struct StreamDevice {
  ZuTest::PosixFileHook hook;
  bool Init(ZuUInt32 in_uGranularity, bool in_bIOThread) {
    ZU::StreamMgr::SetUsingIOThread(in_bIOThread);
    ZuDeviceSettings settings;
    ZU::StreamMgr::GetDefaultDeviceSettings(settings);
    settings.uGranularity = in_uGranularity;
    hook.SetBanksPath((g_fixture.dir + "/").c_str());
    const bool ok = hook.Init(settings) == ZU_Success;
    ZU::StreamMgr::ResetUsingIOThread();
    return ok;
  }
  ~StreamDevice() { hook.Term(); }
};

// Opens the file synchronously, reads all of it with one waiting read, destroys the stream.
size_t StreamRead() {
  ZuFileOpenData open;
  open.pszFileName = "stream.bin";
  IZuStdStream* pStream = nullptr;
  if (ZU::IZuStreamMgr::Get()->CreateStd(open, pStream, true) != ZU_Success) return 0;
  ZuUInt32 size = 0;
  if (pStream->Read(g_fixture.buffer.data(), (ZuUInt32)kFileSize, true, 50, 0, size) != ZU_Success) size = 0;
  pStream->Destroy();
  return size;
}

// range(0): the device's transfer size; range(1): 1 for its own I/O thread, 0 for a device that the
// waiting reader drives itself (no thread hand-off: the stream manager's own cost alone).
void BM_StdStreamRead(benchmark::State& state) {
  StreamDevice device;
  if (!device.Init((ZuUInt32)state.range(0), state.range(1) != 0)) {
    state.SkipWithError("device creation failed");
    return;
  }
  RawRead(1 << 20);  // warm
  for (auto _ : state) {
    if (StreamRead() != kFileSize) state.SkipWithError("short stream read");
    benchmark::DoNotOptimize(g_fixture.buffer.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
}

// The raw loop (with the same chunk as the device's transfer size) and the stream, one after the
// other in every iteration, so that a machine whose load changes affects both alike. The counter
// "ratio" is the stream's throughput over the raw one.
void BM_InterleavedRatio(benchmark::State& state) {
  StreamDevice device;
  if (!device.Init((ZuUInt32)state.range(0), state.range(1) != 0)) {
    state.SkipWithError("device creation failed");
    return;
  }
  RawRead(1 << 20);  // warm
  ZuInt64 rawNs = 0;
  ZuInt64 streamNs = 0;
  for (auto _ : state) {
    const ZuInt64 t0 = ZUPLATFORM::PerformanceCounter();
    if (RawRead((size_t)state.range(0)) != kFileSize) state.SkipWithError("short raw read");
    const ZuInt64 t1 = ZUPLATFORM::PerformanceCounter();
    if (StreamRead() != kFileSize) state.SkipWithError("short stream read");
    const ZuInt64 t2 = ZUPLATFORM::PerformanceCounter();
    rawNs += t1 - t0;
    streamNs += t2 - t1;
  }
  state.counters["ratio"] = streamNs > 0 ? (double)rawNs / (double)streamNs : 0;
}

// Keeps each benchmark's throughput (the median when repeated), to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& in_runs) override {
    for (const Run& run : in_runs) {
      if (run.error_occurred) continue;
      const bool bMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !bMedian) continue;
      const std::string name = run.run_name.str();
      if (!bMedian && m_bHasMedian[name]) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) it = run.counters.find("ratio");
      if (it == run.counters.end()) continue;
      m_bytesPerSecond[name] = it->second.value;
      if (bMedian) m_bHasMedian[name] = true;
    }
    ConsoleReporter::ReportRuns(in_runs);
  }
  std::map<std::string, double> m_bytesPerSecond;
  std::map<std::string, bool> m_bHasMedian;
};

}  // namespace

BENCHMARK(BM_RawRead)->Arg(16384)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_StdStreamRead)
    ->ArgsProduct({{16384, 1 << 20}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_InterleavedRatio)->ArgsProduct({{16384, 1 << 20}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (!ZuBenchInitEngineIO() || !g_fixture.Make()) return 1;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const char* sizes[] = {"16384", "1048576"};
  const char* modes[] = {"1", "0"};
  const char* modeNames[] = {"I/O thread", "reader-driven"};
  for (const char* size : sizes) {
    for (int m = 0; m < 2; ++m) {
      const std::string args = std::string(size) + "/" + modes[m];
      const double ratio = reporter.m_bytesPerSecond["BM_InterleavedRatio/" + args + "/real_time"];
      if (ratio > 0)
        printf("transfer size %s bytes, %s: standard stream at %.1f%% of the raw read() loop (interleaved)\n", size,
               modeNames[m], 100.0 * ratio);
    }
  }

  ZU::IZuStreamMgr::Get()->Destroy();
  g_fixture.Remove();
  ZU::MemoryMgr::Term();
  return 0;
}
