// The two-entry cache in front of a curve's table: game syncs rarely change, or flip between two
// values, so most evaluations are a compare and a load.
#pragma once

#include <float.h>

#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

class ZuGameSyncEntry;

struct ZuRtpcCurveCache {
  // Marks an entry that holds no output.
  static constexpr ZuReal32 kEmpty = FLT_MAX;

  ZuRtpcCurveCache() { Clear(); }

  void Clear() {
    m_memo.pOwner = nullptr;
    m_fLastInputs[0] = m_fLastInputs[1] = 0.f;
    m_fLastOutputs[0] = m_fLastOutputs[1] = kEmpty;
    m_cacheIndex = 0;
  }

  // Both entries hold the table's first point; an empty table clears the cache.
  void Prime(const CZuConversionTable& in_table) {
    m_memo.pOwner = nullptr;
    if (in_table.IsEmpty()) {
      Clear();
      return;
    }
    const ZuReal32 x = in_table.Point(0).From;
    ZuUInt32 idx = 1;
    ZuGSValue out;
    in_table.ConvertInternal(x, idx, out);
    m_fLastInputs[0] = m_fLastInputs[1] = x;
    m_fLastOutputs[0] = m_fLastOutputs[1] = out.f;
    m_cacheIndex = 0;
  }

  // The table's output for x; 0 for an empty table.
  ZuReal32 Evaluate(CZuConversionTable& io_table, ZuReal32 in_x) {
    if (in_x == m_fLastInputs[0] && m_fLastOutputs[0] != kEmpty) return m_fLastOutputs[0];
    if (in_x == m_fLastInputs[1] && m_fLastOutputs[1] != kEmpty) return m_fLastOutputs[1];
    return Miss(io_table, in_x);
  }

  // The last output read through the game-sync manager and what it was read from: the manager and
  // its generation, the game sync's entry and its change stamp, the key. While none of them moved the
  // output stands, without looking the value up again (the game-sync manager keeps it).
  struct Memo {
    const void* pOwner;  // null: nothing held
    const ZuGameSyncEntry* pEntry;
    ZuUInt64 uStamp;
    ZuUInt32 uGeneration;
    ZuRTPCKey key;
    ZuReal32 fOutput;
  };

  ZuReal32 m_fLastInputs[2];
  ZuReal32 m_fLastOutputs[2];
  ZuUInt8 m_cacheIndex;  // the entry replaced next
  Memo m_memo;

 private:
  ZuReal32 Miss(CZuConversionTable& io_table, ZuReal32 in_x) {
    if (io_table.IsEmpty()) return 0.f;
    ZuGSValue out;
    out.u = 0;
    const ZuUInt32 hint = io_table.m_idx.load(std::memory_order_relaxed);
    ZuUInt32 idx = hint;
    io_table.ConvertInternal(in_x, idx, out);
    if (idx != hint) io_table.m_idx.store(idx, std::memory_order_relaxed);
    m_fLastInputs[m_cacheIndex] = in_x;
    m_fLastOutputs[m_cacheIndex] = out.f;
    m_cacheIndex ^= 1;
    return out.f;
  }
};
