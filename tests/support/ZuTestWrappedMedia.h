// Writer of wrapped media blobs as banks store them: a tag (a media ID, "PLUG" or "MIDI"), a u32 size,
// then chunks ("hash" first, "data" later), odd chunk sizes padded with one zero byte.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ZuTest {

struct WrappedChunk {
  std::string tag;  // four characters
  std::vector<uint8_t> body;
  // When set, written as the chunk size instead of the body's.
  bool bMisstateSize = false;
  uint32_t uStatedSize = 0;
};

uint32_t FourCC(const char* in_psz);

// The whole blob; the wrapper size is the bytes after the first 8 unless in_pWrapperSize says otherwise.
std::vector<uint8_t> WrappedMedia(uint32_t in_tag, const std::vector<WrappedChunk>& in_chunks,
                                  const uint32_t* in_pWrapperSize = nullptr);
// A "PLUG" blob with a 16-byte hash and the given payload as its data.
std::vector<uint8_t> PluginMedia(const std::vector<uint8_t>& in_payload);

}  // namespace ZuTest
