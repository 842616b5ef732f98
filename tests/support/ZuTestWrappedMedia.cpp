/*
 * Builds a blob in two steps: the chunks go into a body first, because the wrapper size written
 * ahead of them depends on their total length.
 */
#include "ZuTestWrappedMedia.h"

namespace ZuTest {

namespace {
void PutU32(std::vector<uint8_t>& io_out, uint32_t in_v) {
  for (int i = 0; i < 4; ++i) io_out.push_back((uint8_t)(in_v >> (8 * i)));
}
}  // namespace

// The first character lands in the lowest byte, so PutU32 writes the tag in reading order: "PLUG"
// is 0x47554C50.
uint32_t FourCC(const char* in_psz) {
  return (uint32_t)(uint8_t)in_psz[0] | ((uint32_t)(uint8_t)in_psz[1] << 8) | ((uint32_t)(uint8_t)in_psz[2] << 16) |
         ((uint32_t)(uint8_t)in_psz[3] << 24);
}

std::vector<uint8_t> WrappedMedia(uint32_t in_tag, const std::vector<WrappedChunk>& in_chunks,
                                  const uint32_t* in_pWrapperSize) {
  std::vector<uint8_t> body;
  for (const WrappedChunk& c : in_chunks) {
    PutU32(body, FourCC(c.tag.c_str()));
    PutU32(body, c.bMisstateSize ? c.uStatedSize : (uint32_t)c.body.size());
    body.insert(body.end(), c.body.begin(), c.body.end());
    // The chunk's size leaves the pad out but the wrapper's counts it: a 5-byte body is written as
    // size 5 and adds 14.
    if (c.body.size() & 1) body.push_back(0);
  }
  std::vector<uint8_t> out;
  PutU32(out, in_tag);
  PutU32(out, in_pWrapperSize ? *in_pWrapperSize : (uint32_t)body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> PluginMedia(const std::vector<uint8_t>& in_payload) {
  return WrappedMedia(FourCC("PLUG"), {{"hash", std::vector<uint8_t>(16, 0x11)}, {"data", in_payload}});
}

}  // namespace ZuTest
