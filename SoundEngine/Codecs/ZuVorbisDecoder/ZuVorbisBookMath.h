// Small integer rules of the codebook format, shared with the library tool.
#pragma once
#include <stdint.h>

// Bits needed to hold v (0 for 0).
inline unsigned zu_vorbis_ilog(uint32_t v) {
  unsigned n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// Lookup values of a type-1 lookup: the largest v with v^dim not above the entries (dim >= 1).
inline uint32_t zu_vorbis_lookup1_values(uint32_t entries, uint32_t dim) {
  uint32_t v = 1;
  for (;; ++v) {
    uint64_t p = 1;
    for (uint32_t i = 0; i < dim && p <= entries; ++i) p *= v + 1;
    if (p > entries) return v;
  }
}
