// A packed Vorbis setup of arbitrary bytes. The first byte steers: channels (low 3 bits + 1) and the
// block sizes' logarithms (short 7 + bits 3-4, long short + bits 5-7); the rest is the setup.
// Whatever is accepted must name only records and books that exist.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisSetup.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

using namespace ZuVorbis;

namespace {

// Input bytes are unpacked into a codec setup, and one that is accepted has its cross-references
// walked from modes to maps to floors, residues and books. A broken reference traps at once, while
// a rejected setup is a normal outcome.
void Check(bool in_ok) {
  if (!in_ok) __builtin_trap();
}

void CheckSetup(const codec_setup_info& csi, int channels) {
  for (int i = 0; i < csi.modes; ++i) Check(csi.mode_param[i].mapping < csi.maps);
  for (int i = 0; i < csi.maps; ++i) {
    const vorbis_info_mapping& m = csi.map_param[i];
    for (int s = 0; s < m.submaps; ++s)
      Check(m.submaplist[s].floor < csi.floors && m.submaplist[s].residue < csi.residues);
    for (int s = 0; s < m.coupling_steps; ++s)
      Check(m.coupling[s].mag < channels && m.coupling[s].ang < channels && m.coupling[s].mag != m.coupling[s].ang);
    // The channel-to-submap table is checked only when there is more than one submap to choose
    // from.
    if (m.submaps > 1)
      for (int c = 0; c < channels; ++c) Check(m.chmuxlist[c] < m.submaps);
  }
  for (int i = 0; i < csi.residues; ++i) {
    const vorbis_info_residue& r = csi.residue_param[i];
    Check(r.groupbook < csi.books);
    // Each partition has eight stage slots. The value 255 is exempt and short-circuits the test,
    // so it never indexes book_param.
    for (int c = 0; c < r.partitions * 8; ++c)
      Check(r.stagebooks[c] == 255 || (r.stagebooks[c] < csi.books && csi.book_param[r.stagebooks[c]].pResidueParams));
  }
  for (int i = 0; i < csi.floors; ++i) {
    const vorbis_info_floor1& f = csi.floor_param[i];
    Check(f.posts >= 2 && f.posts <= kVorbisMaxPosts);
    // Read through forward_index, the posts must rise strictly, so duplicates trap: posts 0, 128,
    // 64 with order 0, 2, 1 read as 0, 64, 128.
    for (int p = 1; p < f.posts; ++p) Check(f.postlist[f.forward_index[p - 1]] < f.postlist[f.forward_index[p]]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  return ZU::MemoryMgr::Init(&settings) == ZU_Success ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int channels = (data[0] & 7) + 1;
  const unsigned log2Short = 7 + ((data[0] >> 3) & 3);
  // For a first byte of 0x2A this gives 3 channels, a short logarithm of 8 and a long one of 9, so
  // blocks of 256 and 512.
  const unsigned log2Long = log2Short + (data[0] >> 5);
  std::vector<uint8_t> body(data + 1, data + size);
  body.resize(body.size() + 8, 0);
  Codebook setup;
  if (vorbis_info_init(&setup.csi, log2Short, log2Long) != 0) return 0;
  setup.allocator.MaxSize = 1u << 20;
  oggpack_buffer opb;
  // The reader is told the length without the eight bytes of zero padding.
  oggpack_readinit(&opb, body.data(), long(size - 1));
  if (vorbis_unpack_books(&setup, channels, &opb) == 0) CheckSetup(setup.csi, channels);
  setup.Term();
  return 0;
}
