/*
 * Loads a whole file into memory and parses it into named cases of named number lists. One cursor
 * runs through the bytes, and the small readers move it after checking what is left.
 */
#include "support/ZuTestReferenceVectors.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace ZuTest {

// Reads the file's records with every length checked against what is left.
bool ReadWholeFile(const char* in_szPath, std::vector<unsigned char>& out_bytes) {
  FILE* f = fopen(in_szPath, "rb");
  if (!f) return false;
  out_bytes.clear();
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) out_bytes.insert(out_bytes.end(), chunk, chunk + got);
  fclose(f);
  return true;
}

bool ReadReferenceCases(const char* in_szPath, ReferenceCases& out_cases) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(in_szPath, bytes)) return false;
  size_t at = 0;
  auto u32 = [&](uint32_t& v) {
    // The cursor never passes the end, so this subtraction cannot wrap.
    if (bytes.size() - at < 4) return false;
    v = (uint32_t)bytes[at] | ((uint32_t)bytes[at + 1] << 8) | ((uint32_t)bytes[at + 2] << 16) |
        ((uint32_t)bytes[at + 3] << 24);
    at += 4;
    return true;
  };
  auto str = [&](std::string& s) {
    uint32_t len;
    if (!u32(len) || bytes.size() - at < len) return false;
    s.assign(reinterpret_cast<const char*>(&bytes[at]), len);
    at += len;
    return true;
  };
  while (at < bytes.size()) {
    std::pair<std::string, ReferenceFields> c;
    uint32_t count;
    if (!str(c.first) || !u32(count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      std::string key;
      uint32_t values;
      // Dividing what is left avoids overflow from multiplying the count: with 20 bytes left, 20 /
      // 8 = 2, so a count of 3 is refused.
      if (!str(key) || !u32(values) || (bytes.size() - at) / 8 < values) return false;
      // A key repeated within a case replaces its earlier values.
      std::vector<double>& v = c.second[key];
      v.resize(values);
      for (uint32_t i = 0; i < values; ++i) {
        uint64_t b = 0;
        // Starts at the highest byte, so the result does not depend on the host's byte order.
        for (int j = 7; j >= 0; --j) b = (b << 8) | bytes[at + i * 8 + j];
        memcpy(&v[i], &b, sizeof(double));
      }
      at += (size_t)values * 8;
    }
    // Cases are appended, and those finished before a failure stay in the list.
    out_cases.push_back(std::move(c));
  }
  return true;
}

}  // namespace ZuTest
