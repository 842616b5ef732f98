// Loading a hierarchy chunk of 10,000 items (5,000 play actions with a delay and its range, 5,000
// events naming one each) from memory through the bank's item loop into the object index and a
// usage slot, against parsing the same bytes into std::unordered_map of heap objects. Then the
// longest time one item's reader took (an upper bound of the global-lock hold per item), as a
// fraction of a 1024-frame buffer at 48 kHz.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuBenchRatio.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestSlotHost.h"

namespace {

const uint32_t kPairs = 5000;
// Event ids run from 1,000,000 to 1,004,999, clear of the action ids 1 to 5,000.
const uint32_t kEventBase = 1000000;
std::vector<uint8_t> g_chunk;

// Writes the actions before the events, because ParseRef gives up on an event whose action it has
// not stored yet.
void MakeChunk() {
  std::vector<ZuTest::HircItemBody> items;
  for (uint32_t i = 0; i < kPairs; ++i) {
    ZuTest::HircAction a;
    a.id = 1 + i;
    a.type = ZuActionType_Play;
    a.target = 7;
    a.props = {{ZuPropID_DelayTime, 20}};
    // The lower bound -5 travels as its 32-bit pattern, which ParseRef casts back to int32_t.
    a.ranges = {{ZuPropID_DelayTime, (uint32_t)-5, 5}};
    // ParseRef reads these nine bytes after the ranges: one byte whose low five bits give 4, then
    // two 32-bit zeros.
    a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    items.push_back({ZuBank::HIRCType_Action, ZuTest::WriteActionBody(a)});
  }
  for (uint32_t i = 0; i < kPairs; ++i)
    items.push_back({ZuBank::HIRCType_Event, ZuTest::WriteEventBody(kEventBase + i, {1 + i})});
  g_chunk = ZuTest::WriteHircChunkBody(items);
}

// ---- ours

bool LoadOurs(const ZuHircItemReaderTable& in_readers, CZuAudioLibIndex& io_index, ZuTest::SlotHost& io_host) {
  // The index is passed through this global, since none of the calls below takes it as an
  // argument. The caller clears the pointer after terminating the index.
  g_pIndex = &io_index;
  CZuBankReader reader;
  reader.Init();
  reader.SetFile(g_chunk.data(), (ZuUInt32)g_chunk.size());
  CZuBankParser parser(reader, io_host, in_readers);
  // The result is kept rather than returned at once, so the reader is closed and terminated after
  // a failed parse too.
  const bool ok = parser.ProcessHircChunk(io_host.HircSlot(), (ZuUInt32)g_chunk.size()) == ZU_Success;
  reader.CloseFile();
  reader.Term();
  return ok;
}

void Zu_Load(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CZuAudioLibIndex* pIndex = new CZuAudioLibIndex;
    ZuTest::SlotHost* pHost = new ZuTest::SlotHost;
    if (!pIndex->Init() || !pHost->HircSlot()) state.SkipWithError("no memory");
    state.ResumeTiming();
    if (!LoadOurs(g_hircItemReaders, *pIndex, *pHost)) state.SkipWithError("load failed");
    state.PauseTiming();
    // The host goes before the index is terminated, the order PrintLongestItem keeps as well.
    // Clearing the global stops it from naming a deleted index.
    delete pHost;
    pIndex->Term();
    delete pIndex;
    g_pIndex = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * 2 * kPairs);
}

// ---- the reference: the same bytes into heap objects in hash maps

struct RefAction {
  uint32_t id, target;
  uint16_t type;
  bool bBus;
  std::vector<std::pair<uint8_t, int32_t>> props;
  std::vector<std::pair<uint8_t, std::pair<int32_t, int32_t>>> ranges;
  uint8_t fade;
  uint32_t bankID, bankType;
};
struct RefEvent {
  uint32_t id;
  // Borrowed pointers: the actions map owns the objects, and its rehashing does not move them, so
  // these hold as long as that map lives.
  std::vector<RefAction*> actions;
};

// Bounds-checked cursor with a sticky error: once a read fails, later reads return 0 and leave pos
// alone, so a caller can read several fields and test ok once.
struct RefReader {
  const uint8_t* p;
  size_t n, pos = 0;
  bool ok = true;
  // Assembles up to four bytes, lowest first: 88 13 00 00 in hex gives 0x1388, which is 5000.
  uint32_t Get(size_t bytes) {
    // pos never exceeds n, so the subtraction cannot wrap, whereas pos + bytes could for a huge
    // count.
    if (!ok || n - pos < bytes) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= (uint32_t)p[pos + i] << (8 * i);
    pos += bytes;
    return v;
  }
  // Variable-length number, seven bits a byte with the highest group first; a set top bit means
  // another byte follows. 0x81 0x00 gives (1 << 7) | 0 = 128. A fifth byte that still has its top
  // bit set is an error.
  uint32_t Var() {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      const uint32_t b = Get(1);
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
};

bool ParseRef(std::unordered_map<uint32_t, std::unique_ptr<RefAction>>& actions,
              std::unordered_map<uint32_t, std::unique_ptr<RefEvent>>& events) {
  RefReader r{g_chunk.data(), g_chunk.size()};
  const uint32_t count = r.Get(4);
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    const uint32_t type = r.Get(1);
    const uint32_t size = r.Get(4);
    if (!r.ok || r.n - r.pos < size) return false;
    // Each item gets a reader limited to its own body, and r moves past that body at once. Unread
    // bytes, an unknown type or the continue below therefore cannot shift the next item.
    RefReader b{r.p + r.pos, size};
    r.pos += size;
    const uint32_t id = b.Get(4);
    if (type == ZuBank::HIRCType_Action) {
      std::unique_ptr<RefAction> a(new RefAction());
      a->id = id;
      a->type = (uint16_t)b.Get(2);
      a->target = b.Get(4);
      a->bBus = b.Get(1) != 0;
      const uint32_t nProps = b.Get(1);
      a->props.resize(nProps);
      // The ids of all properties come first and their values after them, hence two loops; the
      // ranges are laid out the same way.
      for (auto& pr : a->props) pr.first = (uint8_t)b.Get(1);
      for (auto& pr : a->props) pr.second = (int32_t)b.Get(4);
      const uint32_t nRanges = b.Get(1);
      a->ranges.resize(nRanges);
      for (auto& rg : a->ranges) rg.first = (uint8_t)b.Get(1);
      // Braced initialisers are evaluated left to right, so the lower bound is read before the
      // upper one.
      for (auto& rg : a->ranges) rg.second = {(int32_t)b.Get(4), (int32_t)b.Get(4)};
      a->fade = (uint8_t)(b.Get(1) & 0x1F);
      a->bankID = b.Get(4);
      a->bankType = b.Get(4);
      if (!b.ok) return false;
      // Scales delays to 48,000 a second, the frequency main sets for the library: 20 becomes 960,
      // and the range -5 to 5 becomes -240 to 240. The product needs 64 bits, as it passes the
      // int32_t limit from 44,740 on.
      for (auto& pr : a->props)
        if (pr.first == ZuPropID_DelayTime) pr.second = (int32_t)((int64_t)pr.second * 48000 / 1000);
      for (auto& rg : a->ranges)
        if (rg.first == ZuPropID_DelayTime)
          rg.second = {(int32_t)((int64_t)rg.second.first * 48000 / 1000),
                       (int32_t)((int64_t)rg.second.second * 48000 / 1000)};
      // On a duplicate id emplace keeps the first action and the new one is freed.
      actions.emplace(id, std::move(a));
    } else if (type == ZuBank::HIRCType_Event) {
      if (events.count(id)) continue;
      std::unique_ptr<RefEvent> e(new RefEvent());
      e->id = id;
      const uint32_t n = b.Var();
      for (uint32_t k = 0; k < n && b.ok; ++k) {
        auto it = actions.find(b.Get(4));
        if (it == actions.end()) return false;
        e->actions.push_back(it->second.get());
      }
      if (!b.ok) return false;
      events.emplace(id, std::move(e));
    }
  }
  return r.ok;
}

// Creating the maps and their objects is timed; destroying them is not.
void Ref_Load(benchmark::State& state) {
  for (auto _ : state) {
    auto* pActions = new std::unordered_map<uint32_t, std::unique_ptr<RefAction>>();
    auto* pEvents = new std::unordered_map<uint32_t, std::unique_ptr<RefEvent>>();
    if (!ParseRef(*pActions, *pEvents)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(pEvents);
    state.PauseTiming();
    delete pEvents;
    delete pActions;
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * 2 * kPairs);
}

// ---- the longest reader call

ZuHircItemReader g_inner[256];
double g_longestNs = 0;

// Stands in for the registered readers and forwards by item type, so g_inner must hold the real
// reader before a table with this one is used.
ZURESULT TimedReader(ZuReadCursor& io_body, ZuHircItemContext& io_ctx) {
  const auto t0 = std::chrono::steady_clock::now();
  const ZURESULT r = g_inner[io_ctx.eHircType](io_body, io_ctx);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  if (ns > g_longestNs) g_longestNs = ns;
  return r;
}

void PrintLongestItem() {
  ZuHircItemReaderTable timed = g_hircItemReaders;
  // The counter is wider than the type byte, since an 8-bit one would wrap at 255 and never end
  // the loop.
  for (ZuUInt32 t = 0; t < 256; ++t) {
    const ZuHircItemType* pRow = g_hircItemReaders.Find((ZuUInt8)t);
    if (!pRow) continue;
    g_inner[t] = pRow->pfnRead;
    // Copying the row keeps its other fields, and registering it in the copied table leaves
    // g_hircItemReaders as it was.
    ZuHircItemType row = *pRow;
    row.pfnRead = TimedReader;
    timed.Register((ZuUInt8)t, row);
  }
  // g_longestNs is not reset between passes, so the figure is the maximum over all three.
  for (int pass = 0; pass < 3; ++pass) {
    CZuAudioLibIndex index;
    ZuTest::SlotHost host;
    if (!index.Init() || !LoadOurs(timed, index, host)) printf("timed load failed\n");
    host.ReleaseSlot();
    index.Term();
    g_pIndex = nullptr;
  }
  // About 21.33 ms, so an item that takes 1 us comes to roughly 0.0047%.
  const double kBufferNs = 1024.0 / 48000.0 * 1e9;
  printf("\nlongest item read (holds the global lock at most this long): %.1f us, %.4f%% of a 1024-frame buffer\n",
         g_longestNs / 1000.0, 100.0 * g_longestNs / kBufferNs);
}

}  // namespace

BENCHMARK(Zu_Load)->Name("Zu/Load10000Items")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_Load)->Name("Ref/Load10000Items")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return 1;
  ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
  MakeChunk();
  ZuRunBenchmarksWithRatios(argc, argv);
  PrintLongestItem();
  return 0;
}
