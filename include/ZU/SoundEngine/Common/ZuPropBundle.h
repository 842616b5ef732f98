// A compact property list: one block holding a u8 count, the property IDs (one byte each), then,
// from offset (count / 4) x 4 + 4, the values. A missing property reads as its default.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

// The properties that actions read; the node base lists the rest.
enum ZuPropIDs : ZuPropID {
  ZuPropID_Volume = 0,
  ZuPropID_Pitch = 1,
  ZuPropID_LPF = 2,
  ZuPropID_HPF = 3,
  ZuPropID_BusVolume = 4,
  ZuPropID_DelayTime = 57,
  ZuPropID_TransitionTime = 58,
  ZuPropID_Probability = 59,
  ZuPropID_NUM = 86,
};

// Four bytes, a float or a signed integer by property.
union ZuPropValue {
  ZuReal32 fValue;
  ZuInt32 iValue;
};

template <class T>
struct RANGED_MODIFIERS {
  T m_min;
  T m_max;
};

// The engine's default of each property (by ID below ZuPropID_NUM).
extern const ZuPropValue g_ZuPropDefault[ZuPropID_NUM];
inline ZuPropValue ZuPropDefault(ZuPropID in_id) {
  if (in_id < ZuPropID_NUM) return g_ZuPropDefault[in_id];
  ZuPropValue zero;
  zero.iValue = 0;
  return zero;
}

inline void ZuReadPropValue(ZuReadCursor& io_cur, ZuPropValue& out_v) { out_v.iValue = io_cur.I32(); }
inline void ZuReadPropValue(ZuReadCursor& io_cur, RANGED_MODIFIERS<ZuPropValue>& out_v) {
  out_v.m_min.iValue = io_cur.I32();
  out_v.m_max.iValue = io_cur.I32();
}

template <class T, ZuMemPoolId T_MEMID>
class ZuPropBundle {
 public:
  ZuPropBundle() : m_pProps(nullptr) {}
  ~ZuPropBundle() { RemoveAll(); }

  ZuUInt32 Count() const { return m_pProps ? m_pProps[0] : 0; }
  ZuPropID ID(ZuUInt32 in_i) const { return m_pProps[1 + in_i]; }
  T* Values() const { return reinterpret_cast<T*>(m_pProps + ValuesOffset(Count())); }

  T* FindProp(ZuPropID in_id) const {
    const ZuUInt32 n = Count();
    for (ZuUInt32 i = 0; i < n; ++i)
      if (m_pProps[1 + i] == in_id) return Values() + i;
    return nullptr;
  }

  // Several properties in one pass over the block: out_pFound[k] is what FindProp(in_ids[k])
  // gives.
  template <size_t N>
  void FindProps(const ZuPropID (&in_ids)[N], const T* (&out_pFound)[N]) const {
    for (size_t k = 0; k < N; ++k) out_pFound[k] = nullptr;
    const ZuUInt32 n = Count();
    if (n == 0) return;
    const T* const pValues = Values();
    // From the end, so that the first of repeated IDs is the one left, as FindProp finds it.
    for (ZuUInt32 i = n; i-- > 0;) {
      const ZuPropID id = m_pProps[1 + i];
      for (size_t k = 0; k < N; ++k)
        if (id == in_ids[k]) out_pFound[k] = pValues + i;
    }
  }

  void RemoveAll() {
    if (m_pProps) ZU::MemoryMgr::Free(T_MEMID, m_pProps);
    m_pProps = nullptr;
  }

  // The bank form: u8 count, count IDs, count values. ZU_BankReadError when the bytes left cannot
  // hold them (nothing allocated), ZU_InsufficientMemory; count 0 leaves the bundle empty.
  ZURESULT SetInitialParams(ZuReadCursor& io_cur) {
    RemoveAll();
    const ZuUInt32 n = io_cur.U8();
    if (!io_cur.CountFits(n, 1 + sizeof(T))) return ZU_BankReadError;
    if (n == 0) return ZU_Success;
    ZuUInt8* p = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(T_MEMID, BlockBytes(n)));
    if (!p) {
      io_cur.Skip(n * (1 + (ZuUInt32)sizeof(T)));
      return ZU_InsufficientMemory;
    }
    memset(p, 0, BlockBytes(n));
    p[0] = (ZuUInt8)n;
    io_cur.ReadBytes(p + 1, n);
    T* pValues = reinterpret_cast<T*>(p + ValuesOffset(n));
    for (ZuUInt32 i = 0; i < n; ++i) ZuReadPropValue(io_cur, pValues[i]);
    m_pProps = p;
    return ZU_Success;
  }

  // Appends an entry (the block grows by one); its value slot, or null when out of memory.
  T* AddZuProp(ZuPropID in_id) {
    const ZuUInt32 n = Count();
    if (n == 255) return nullptr;
    ZuUInt8* p = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(T_MEMID, BlockBytes(n + 1)));
    if (!p) return nullptr;
    memset(p, 0, BlockBytes(n + 1));
    p[0] = (ZuUInt8)(n + 1);
    if (n) {
      memcpy(p + 1, m_pProps + 1, n);
      memcpy(p + ValuesOffset(n + 1), m_pProps + ValuesOffset(n), n * sizeof(T));
    }
    p[1 + n] = in_id;
    RemoveAll();
    m_pProps = p;
    return Values() + n;
  }

  // Where the values of a block of in_n entries start. Values wider-aligned than 4 bytes (a pointer
  // on 64-bit builds) start on their alignment.
  static ZuUInt32 ValuesOffset(ZuUInt32 in_n) {
    const ZuUInt32 a = alignof(T) > 4 ? (ZuUInt32)alignof(T) : 4;
    return ((in_n / 4) * 4 + 4 + a - 1) / a * a;
  }

  ZuUInt8* m_pProps;

 private:
  ZuPropBundle(const ZuPropBundle&) = delete;
  ZuPropBundle& operator=(const ZuPropBundle&) = delete;

  static size_t BlockBytes(ZuUInt32 in_n) { return ValuesOffset(in_n) + (size_t)in_n * sizeof(T); }
};

// Editing a property and its range (the authoring form of a set): the value is stored when it
// differs from the current one (or the default), the range when min or max changed; a range of 0 and
// 0 for a property without one adds none. out_bChanged tells whether anything was stored. ZU_Fail
// when a bundle cannot grow (what was stored before stays).
template <ZuMemPoolId T_MEM>
ZURESULT ZuSetPropAndRange(ZuPropBundle<ZuPropValue, T_MEM>& io_props,
                           ZuPropBundle<RANGED_MODIFIERS<ZuPropValue>, T_MEM>& io_ranges, ZuPropID in_id,
                           ZuPropValue in_default, ZuPropValue in_value, ZuPropValue in_min, ZuPropValue in_max,
                           bool in_bFloat, bool& out_bChanged) {
  auto same = [in_bFloat](ZuPropValue a, ZuPropValue b) { return in_bFloat ? a.fValue == b.fValue : a.iValue == b.iValue; };
  out_bChanged = false;
  ZuPropValue* p = io_props.FindProp(in_id);
  if (!same(in_value, p ? *p : in_default)) {
    if (!p) p = io_props.AddZuProp(in_id);
    if (!p) return ZU_Fail;
    *p = in_value;
    out_bChanged = true;
  }
  RANGED_MODIFIERS<ZuPropValue>* r = io_ranges.FindProp(in_id);
  ZuPropValue zero;
  zero.iValue = 0;  // also 0.f
  if (!r && same(in_min, zero) && same(in_max, zero)) return ZU_Success;
  if (r && same(in_min, r->m_min) && same(in_max, r->m_max)) return ZU_Success;
  if (!r) r = io_ranges.AddZuProp(in_id);
  if (!r) return ZU_Fail;
  r->m_min = in_min;
  r->m_max = in_max;
  out_bChanged = true;
  return ZU_Success;
}
