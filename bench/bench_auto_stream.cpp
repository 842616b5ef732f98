// Automatic streams over an instant in-memory hook (every open and read completes inside the batch
// call, a read being one memcpy):
//  - the scheduler's decision among N automatic streams that all want data, N from 1 to 256, and the
//    whole I/O pass of a device with 64 streams, per decision;
//  - the cost of one 16 KiB transfer through a stream (request, completion, grant, release) against
//    the hook's own work, the memcpy of the same bytes; printed as a ratio.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "StreamManager/Common/ZuDeviceBase.h"
#include "StreamManager/Common/ZuStreamMgr.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuBenchRatio.h"
#include "bench/ZuBenchEngineIO.h"

namespace {

const size_t kFileSize = 64u << 20;
const ZuUInt32 kBuffer = 16384;

// Files by ID, all with the same bytes.
class InstantHook : public IZuLowLevelIOHook {
 public:
  InstantHook() : m_bytes(kFileSize) {
    for (size_t i = 0; i < m_bytes.size(); ++i) m_bytes[i] = (unsigned char)(i * 131 + (i >> 12));
  }
  ZURESULT Close(ZuFileDesc* in_pFileDesc) override {
    delete in_pFileDesc;
    return ZU_Success;
  }
  ZuUInt32 GetBlockSize(ZuFileDesc&) override { return 1; }
  void GetDeviceDesc(ZuDeviceDesc&) override {}
  ZuUInt32 GetDeviceData() override { return 0; }
  void BatchOpen(ZuUInt32 in_uNum, ZuAsyncFileOpenData** in_ppItems) override {
    for (ZuUInt32 i = 0; i < in_uNum; ++i) {
      ZuFileDesc* pDesc = new ZuFileDesc();
      pDesc->iFileSize = (ZuInt64)m_bytes.size();
      in_ppItems[i]->pFileDesc = pDesc;
      in_ppItems[i]->pCallback(in_ppItems[i], ZU_Success);
    }
  }
  void BatchRead(ZuUInt32 in_uNum, BatchIoTransferItem* in_pItems) override {
    for (ZuUInt32 i = 0; i < in_uNum; ++i) {
      ZuAsyncIOTransferInfo* pInfo = in_pItems[i].pTransferInfo;
      if (m_bHold) {
        m_held.push_back(pInfo);
        continue;
      }
      memcpy(pInfo->pBuffer, m_bytes.data() + pInfo->uFilePosition, pInfo->uRequestedSize);
      pInfo->pCallback(pInfo, ZU_Success);
    }
  }
  void BatchWrite(ZuUInt32 in_uNum, BatchIoTransferItem* in_pItems) override {
    for (ZuUInt32 i = 0; i < in_uNum; ++i) in_pItems[i].pTransferInfo->pCallback(in_pItems[i].pTransferInfo, ZU_Fail);
  }
  void BatchCancel(ZuUInt32, BatchIoTransferItem*, bool** io_ppbCancelAll) override { **io_ppbCancelAll = false; }

  void CompleteHeld() {
    for (ZuAsyncIOTransferInfo* pInfo : m_held) pInfo->pCallback(pInfo, ZU_Cancelled);
    m_held.clear();
  }

  std::vector<unsigned char> m_bytes;
  std::vector<ZuAsyncIOTransferInfo*> m_held;
  bool m_bHold = false;
};

InstantHook* g_pHook = nullptr;

// A device without its own thread (the benchmark runs its passes) over the instant hook.
struct Device {
  ZuDeviceID id = ZU_INVALID_DEVICE_ID;
  bool Init(bool in_bThread = false) {
    ZU::StreamMgr::SetUsingIOThread(in_bThread);
    ZuDeviceSettings settings;
    ZU::StreamMgr::GetDefaultDeviceSettings(settings);
    settings.uIOMemorySize = 16u << 20;
    const bool ok = ZU::StreamMgr::CreateDevice(settings, g_pHook, id) == ZU_Success;
    ZU::StreamMgr::ResetUsingIOThread();
    return ok;
  }
  ~Device() {
    if (id != ZU_INVALID_DEVICE_ID) ZU::StreamMgr::DestroyDevice(id);
  }
  ZU::StreamMgr::CZuDeviceBase* Get() const { return ZU::StreamMgr::CZuStreamMgr::GetDevice(id); }
};

// N streams opened (not started yet), throughput large enough that each always wants more.
std::vector<IZuAutoStream*> OpenStreams(Device& io_device, int in_nStreams, ZuReal32 in_fThroughput) {
  std::vector<IZuAutoStream*> streams;
  for (int i = 0; i < in_nStreams; ++i) {
    ZuFileOpenData open;
    open.fileID = (ZuFileID)i;
    const ZuAutoStmHeuristics h = {in_fThroughput, 0, 0, 1, (ZuPriority)(i % 101)};
    IZuAutoStream* pStream = nullptr;
    if (ZU::IZuStreamMgr::Get()->CreateAuto(open, h, nullptr, pStream, false) != ZU_Success) break;
    streams.push_back(pStream);
  }
  for (int pass = 0; pass < in_nStreams; ++pass) io_device.Get()->PerformIO();
  return streams;
}

void DestroyStreams(std::vector<IZuAutoStream*>& io_streams, Device& io_device) {
  for (IZuAutoStream* pStream : io_streams) pStream->Destroy();
  g_pHook->CompleteHeld();
  io_device.Get()->PerformIO();
  io_streams.clear();
}

// One decision of the scheduler among N started streams that all require scheduling.
void BM_SchedulerDecision(benchmark::State& state) {
  Device device;
  if (!device.Init()) {
    state.SkipWithError("device creation failed");
    return;
  }
  const int n = (int)state.range(0);
  std::vector<IZuAutoStream*> streams = OpenStreams(device, n, 10000.f);
  for (IZuAutoStream* pStream : streams) pStream->Start();
  if ((int)device.Get()->GetNumRunningAutoStms() != n) state.SkipWithError("streams not all waiting");
  ZuReal32 fDeadline = 0;
  for (auto _ : state) benchmark::DoNotOptimize(device.Get()->SchedulerFindNextTask(fDeadline));
  DestroyStreams(streams, device);
}

// The I/O pass with 64 streams: each pass decides, prepares and hands over up to 8 transfers, which
// the hook holds; their completion and the readers are outside the timing.
void BM_IOPass64(benchmark::State& state) {
  Device device;
  if (!device.Init()) {
    state.SkipWithError("device creation failed");
    return;
  }
  std::vector<IZuAutoStream*> streams = OpenStreams(device, 64, 10000.f);
  for (IZuAutoStream* pStream : streams) pStream->Start();
  g_pHook->m_bHold = true;
  ZuInt64 decisions = 0;
  for (auto _ : state) {
    const size_t before = g_pHook->m_held.size();
    const ZuInt64 t0 = ZUPLATFORM::PerformanceCounter();
    device.Get()->PerformIO();
    const ZuInt64 t1 = ZUPLATFORM::PerformanceCounter();
    decisions += (ZuInt64)(g_pHook->m_held.size() - before);
    state.SetIterationTime((double)(t1 - t0) * 1e-9);
    // Untimed: the transfers complete and every stream drops what it got, so that all want data again.
    for (ZuAsyncIOTransferInfo* pInfo : g_pHook->m_held) pInfo->pCallback(pInfo, ZU_Success);
    g_pHook->m_held.clear();
    for (IZuAutoStream* pStream : streams) {
      void* pData;
      ZuUInt32 size;
      while (pStream->GetBuffer(pData, size, false) == ZU_DataReady) pStream->ReleaseBuffer();
      pStream->SetPosition(0, ZU_MoveBegin);
    }
  }
  g_pHook->m_bHold = false;
  state.counters["decisions_per_pass"] = benchmark::Counter((double)decisions / (double)state.iterations());
  DestroyStreams(streams, device);
}

// One 16 KiB buffer through an automatic stream: the reader's wait drives the device's pass, whose
// read the hook completes at once; then the reader's grant and release.
void ZuTransfer(benchmark::State& state, bool in_bThread) {
  Device device;
  if (!device.Init(in_bThread)) {
    state.SkipWithError("device creation failed");
    return;
  }
  ZuFileOpenData open;
  open.fileID = 1000;
  const ZuAutoStmHeuristics h = {10000.f, 0, 0, 1, 50};
  IZuAutoStream* pStream = nullptr;
  if (ZU::IZuStreamMgr::Get()->CreateAuto(open, h, nullptr, pStream, false) != ZU_Success) {
    state.SkipWithError("stream creation failed");
    return;
  }
  pStream->Start();
  size_t bytes = 0;
  for (auto _ : state) {
    void* pData = nullptr;
    ZuUInt32 size = 0;
    const ZURESULT r = pStream->GetBuffer(pData, size, true);
    if (r == ZU_NoMoreData) pStream->SetPosition(0, ZU_MoveBegin);
    if (!pData) {
      state.SkipWithError("no buffer");
      break;
    }
    benchmark::DoNotOptimize(*static_cast<volatile unsigned char*>(pData));
    bytes += size;
    pStream->ReleaseBuffer();
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  state.SetBytesProcessed((int64_t)bytes);
  pStream->Destroy();
}

void BM_ZuTransferReaderDriven(benchmark::State& state) { ZuTransfer(state, false); }
void BM_ZuTransferIOThread(benchmark::State& state) { ZuTransfer(state, true); }

// The reference: the hook's own work for the same buffers, the copy from the file's bytes.
void BM_RefTransfer(benchmark::State& state) {
  std::vector<unsigned char> buffer(kBuffer);
  size_t pos = 0;
  for (auto _ : state) {
    memcpy(buffer.data(), g_pHook->m_bytes.data() + pos, kBuffer);
    benchmark::DoNotOptimize(buffer.data());
    pos = pos + kBuffer >= kFileSize ? 0 : pos + kBuffer;
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  state.SetBytesProcessed((int64_t)state.iterations() * kBuffer);
}

}  // namespace

BENCHMARK(BM_SchedulerDecision)->RangeMultiplier(2)->Range(1, 256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IOPass64)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefTransfer)->Name("Ref/transfer16k")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZuTransferReaderDriven)->Name("Zu/transfer16k")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZuTransferIOThread)->Name("Zu/transfer16k_io_thread")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RefTransfer)->Name("Ref/transfer16k_io_thread")->Unit(benchmark::kMicrosecond)->UseRealTime();

// The ratios of ZuRatioReporter, and a summary of how a decision grows with the number of streams.
class SummaryReporter : public ZuRatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& in_runs) override {
    ZuRatioReporter::ReportRuns(in_runs);
    for (const Run& run : in_runs) {
      // With repetitions, the median stands for the case.
      const bool bMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !bMedian)) continue;
      std::string name = run.run_name.str();
      const size_t suffix = name.find("/real_time");
      if (suffix != std::string::npos) name.erase(suffix);
      if (!bMedian && m_hasMedian[name]) continue;
      if (bMedian) m_hasMedian[name] = true;
      m_ns[name] = run.GetAdjustedRealTime() * 1000.0;  // runs report microseconds
      auto it = run.counters.find("decisions_per_pass");
      if (it != run.counters.end() && it->second.value > 0) m_usPerDecision = run.GetAdjustedRealTime() / it->second.value;
    }
  }
  void Finalize() override {
    ZuRatioReporter::Finalize();
    printf("\nscheduler decision by number of automatic streams:\n");
    for (int n = 1; n <= 256; n *= 2) {
      const double ns = m_ns["BM_SchedulerDecision/" + std::to_string(n)];
      if (ns > 0) printf("  %3d streams: %8.3f us per decision, %6.1f ns per stream\n", n, ns / 1000.0, ns / n);
    }
    const double ns8 = m_ns["BM_SchedulerDecision/8"];
    const double ns64 = m_ns["BM_SchedulerDecision/64"];
    if (ns8 > 0 && ns64 > 0) printf("  64 streams cost %.1f times 8 streams (linear growth: 8)\n", ns64 / ns8);
    if (m_usPerDecision > 0) printf("I/O pass with 64 streams: %.3f us per decision (choice, view, hand-over)\n", m_usPerDecision);
    const char* cases[] = {"transfer16k", "transfer16k_io_thread"};
    for (const char* c : cases) {
      const double ours = m_ns[std::string("Zu/") + c];
      const double ref = m_ns[std::string("Ref/") + c];
      if (ours > 0 && ref > 0)
        printf("%s: %.2f us through the stream against %.2f us of hook work: %.2f us of overhead per transfer\n", c,
               ours / 1000.0, ref / 1000.0, (ours - ref) / 1000.0);
    }
  }

 private:
  std::map<std::string, double> m_ns;
  std::map<std::string, bool> m_hasMedian;
  double m_usPerDecision = 0;
};

int main(int argc, char** argv) {
  if (!ZuBenchInitEngineIO()) return 1;
  InstantHook hook;
  g_pHook = &hook;
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ZuBenchTermEngineIO();
  return 0;
}
