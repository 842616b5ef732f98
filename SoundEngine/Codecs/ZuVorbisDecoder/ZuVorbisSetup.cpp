/*
 * Unpacks a setup packet into a codec_setup_info: books, floors, residues, mappings and modes, in
 * that order, because later records name earlier ones by index and are checked against their
 * counts. The packet only numbers its books; their contents come from the packed library. The
 * other records are carved from one block, created once the books are read and their size is
 * known. A failed unpack leaves the setup partly filled, and Codebook::Term releases it. Block
 * sizes are set apart from the packet, by vorbis_info_init.
 */
#include "ZuVorbisSetup.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuVorbisBookMath.h"
#include "ZuVorbisCodebookLibrary.h"

namespace ZuVorbis {

namespace {

// More than the records of any setup can take (64 floors, residues and mappings at their largest), so
// a larger announced size is not allocated in full.
constexpr uint32_t kMaxRecordBytes = 256 * 1024;

// Reads a field that must lie below in_limit; false (and the reader marked) when it does not.
bool ReadBelow(oggpack_buffer* opb, int bits, uint32_t limit, uint8_t& out) {
  // The output is written even when the test fails, so callers check the result before they use it
  // as an index.
  const uint32_t v = oggpack_read(opb, bits);
  out = uint8_t(v);
  return v < limit && !opb->overrun;
}

// Pieces belong to the allocator and are not freed singly. A null result for a needed piece is
// reported by the callers as a bad header.
template <typename T>
T* Carve(CZuVorbisAllocator& a, uint32_t count) {
  return static_cast<T*>(a.Alloc(uint32_t(sizeof(T)) * count));
}

int UnpackFloor(oggpack_buffer* opb, const codec_setup_info& csi, CZuVorbisAllocator& a, vorbis_info_floor1& f) {
  f.partitions = int(oggpack_read(opb, 5));
  f.partitionclass = Carve<uint8_t>(a, uint32_t(f.partitions));
  if (!f.partitionclass) return ZU_VORBIS_EBADHEADER;
  int maxclass = -1;
  for (int i = 0; i < f.partitions; ++i) {
    f.partitionclass[i] = uint8_t(oggpack_read(opb, 4));
    // The packet holds a record for each class up to the highest one used, even those no partition
    // names: classes 0, 2, 0 are followed by three records. Without partitions maxclass stays -1
    // and no record is read.
    maxclass = f.partitionclass[i] > maxclass ? f.partitionclass[i] : maxclass;
  }
  f.Class = Carve<floor1class>(a, uint32_t(maxclass + 1));
  if (maxclass >= 0 && !f.Class) return ZU_VORBIS_EBADHEADER;
  const uint32_t books = uint32_t(csi.books);
  for (int c = 0; c <= maxclass; ++c) {
    floor1class& k = f.Class[c];
    k.class_dim = uint8_t(oggpack_read(opb, 3) + 1);
    k.class_subs = uint8_t(oggpack_read(opb, 2));
    // Floor books are read for entry numbers: a book with values gives packed values instead.
    if (k.class_subs && (!ReadBelow(opb, 8, books, k.class_book) || csi.book_param[k.class_book].pResidueParams))
      return ZU_VORBIS_EBADHEADER;
    memset(k.class_subbook, 255, sizeof(k.class_subbook));
    for (int s = 0; s < (1 << k.class_subs); ++s) {
      // The stored byte is the book number plus one: 5 means book 4, and 0 wraps to 255, the mark
      // for no book.
      k.class_subbook[s] = uint8_t(oggpack_read(opb, 8) - 1);
      if (k.class_subbook[s] != 255 &&
          (k.class_subbook[s] >= books || csi.book_param[k.class_subbook[s]].pResidueParams))
        return ZU_VORBIS_EBADHEADER;
    }
  }
  f.mult = int(oggpack_read(opb, 2)) + 1;
  const int rangebits = int(oggpack_read(opb, 4));
  // Two posts are implied, the ends of the range; partitions of dimension 3 and 4 give 9 in all.
  // The limit is tested before the lists are carved and filled.
  int posts = 2;
  for (int i = 0; i < f.partitions; ++i) posts += f.Class[f.partitionclass[i]].class_dim;
  if (posts > kVorbisMaxPosts) return ZU_VORBIS_EBADHEADER;
  f.posts = posts;
  f.postlist = Carve<uint16_t>(a, uint32_t(posts));
  f.forward_index = Carve<uint8_t>(a, uint32_t(posts + 1));
  f.loneighbor = Carve<uint8_t>(a, uint32_t(posts - 2));
  f.hineighbor = Carve<uint8_t>(a, uint32_t(posts - 2));
  if (!f.postlist || !f.forward_index || !f.loneighbor || !f.hineighbor) return ZU_VORBIS_EBADHEADER;
  f.postlist[0] = 0;
  // rangebits is at most 15, so the right end is at most 32768 and fits. The posts read below have
  // rangebits bits and so lie to the left of it.
  f.postlist[1] = uint16_t(1u << rangebits);
  for (int i = 0, j = 2; i < f.partitions; ++i)
    for (int d = 0; d < f.Class[f.partitionclass[i]].class_dim; ++d) f.postlist[j++] = uint16_t(oggpack_read(opb, rangebits));
  if (opb->overrun) return ZU_VORBIS_EBADHEADER;
  // Sorted order by insertion; equal X positions would give a line of no width.
  for (int i = 0; i < posts; ++i) {
    int j = i;
    // forward_index lists post numbers by rising X and postlist keeps its stored order: posts at
    // 0, 128, 64, 32 give 0, 3, 2, 1.
    for (; j > 0 && f.postlist[f.forward_index[j - 1]] > f.postlist[i]; --j) f.forward_index[j] = f.forward_index[j - 1];
    if (j > 0 && f.postlist[f.forward_index[j - 1]] == f.postlist[i]) return ZU_VORBIS_EBADHEADER;
    f.forward_index[j] = uint8_t(i);
  }
  // Finds the nearest post on either side among those stored before post j. Posts 0 and 1 are the
  // outer ends, so they are valid starting choices. For 0, 128, 64, 32, post 2 lies between posts
  // 0 and 1, and post 3 between posts 0 and 2.
  for (int j = 2; j < posts; ++j) {
    int lo = 0, hi = 1;
    for (int i = 0; i < j; ++i) {
      if (f.postlist[i] < f.postlist[j] && f.postlist[i] > f.postlist[lo]) lo = i;
      if (f.postlist[i] > f.postlist[j] && f.postlist[i] < f.postlist[hi]) hi = i;
    }
    f.loneighbor[j - 2] = uint8_t(lo);
    f.hineighbor[j - 2] = uint8_t(hi);
  }
  return ZU_VORBIS_OK;
}

int UnpackResidue(oggpack_buffer* opb, const codec_setup_info& csi, CZuVorbisAllocator& a, vorbis_info_residue& r) {
  // Stored types 0 and 1 are both treated as type 1; 2 and 3 become 2, the interleaved layout.
  r.type = oggpack_read(opb, 2) < 2 ? 1 : 2;
  r.begin = int(oggpack_read(opb, 24));
  r.end = int(oggpack_read(opb, 24));
  // The added one keeps grouping above zero; res_inverse divides by it.
  r.grouping = int(oggpack_read(opb, 24)) + 1;
  r.partitions = int(oggpack_read(opb, 6)) + 1;
  const uint32_t books = uint32_t(csi.books);
  if (!ReadBelow(opb, 8, books, r.groupbook) || csi.book_param[r.groupbook].pResidueParams) return ZU_VORBIS_EBADHEADER;
  // The interleaved pair is decoded as two channels from an even line: odd positions would start on
  // the second channel.
  if (r.type == 2 && ((r.begin | r.grouping) & 1)) return ZU_VORBIS_EBADHEADER;
  // The classbook's entries must cover every combination of classes it stands for.
  const codebook& group = csi.book_param[r.groupbook];
  // With 4 classes and a classbook of dimension 2, one entry stands for two classes, so 16 entries
  // are needed.
  uint64_t combinations = 1;
  for (int d = 0; d < group.dim; ++d) combinations *= uint64_t(r.partitions);
  if (group.entries < combinations) return ZU_VORBIS_EBADHEADER;
  r.stagemasks = Carve<uint8_t>(a, uint32_t(r.partitions));
  r.stagebooks = Carve<uint8_t>(a, uint32_t(r.partitions) * 8);
  if (!r.stagemasks || !r.stagebooks) return ZU_VORBIS_EBADHEADER;
  memset(r.stagebooks, 255, size_t(r.partitions) * 8);
  for (int c = 0; c < r.partitions; ++c) {
    // One bit per pass, the low three first and the upper five only when flagged. Low bits 5 and
    // upper bits 2 give 21, so the class has books in passes 0, 2 and 4.
    uint32_t cascade = oggpack_read(opb, 3);
    if (oggpack_read(opb, 1)) cascade |= oggpack_read(opb, 5) << 3;
    r.stagemasks[c] = uint8_t(cascade);
  }
  int stages = 0;
  // The book numbers follow the masks of all classes, hence a second loop. Passes without a bit
  // keep 255, which res_inverse does not look up because it tests the mask first.
  for (int c = 0; c < r.partitions; ++c)
    for (int bit = 0; bit < 8; ++bit)
      if (r.stagemasks[c] & (1u << bit)) {
        uint8_t& book = r.stagebooks[c * 8 + bit];
        // A stage book without values has no residue routine.
        if (!ReadBelow(opb, 8, books, book) || !csi.book_param[book].pResidueParams) return ZU_VORBIS_EBADHEADER;
        stages = bit + 1 > stages ? bit + 1 : stages;
      }
  // The highest pass used plus one, where res_inverse stops: a mask of 21 gives 5.
  r.stages = uint8_t(stages);
  return ZU_VORBIS_OK;
}

int UnpackMapping(oggpack_buffer* opb, const codec_setup_info& csi, int channels, CZuVorbisAllocator& a,
                  vorbis_info_mapping& m) {
  m.submaps = oggpack_read(opb, 1) ? int(oggpack_read(opb, 4)) + 1 : 1;
  m.coupling_steps = oggpack_read(opb, 1) ? int(oggpack_read(opb, 8)) + 1 : 0;
  if (m.coupling_steps) {
    m.coupling = Carve<coupling_step>(a, uint32_t(m.coupling_steps));
    if (!m.coupling) return ZU_VORBIS_EBADHEADER;
    // The field can hold more than the channel count: 6 channels take 3 bits, which reach 7, so
    // each number is also tested against the limit. With one channel both numbers could only be 0,
    // and the equality test refuses the step.
    const int bits = int(zu_vorbis_ilog(uint32_t(channels - 1)));
    for (int s = 0; s < m.coupling_steps; ++s) {
      coupling_step& c = m.coupling[s];
      if (!ReadBelow(opb, bits, uint32_t(channels), c.mag) || !ReadBelow(opb, bits, uint32_t(channels), c.ang) ||
          c.mag == c.ang)
        return ZU_VORBIS_EBADHEADER;
    }
  }
  if (oggpack_read(opb, 2) != 0) return ZU_VORBIS_EBADHEADER;
  // With a single submap chmuxlist is not filled, so readers test submaps first, as the member
  // count below does.
  if (m.submaps > 1) {
    m.chmuxlist = Carve<uint8_t>(a, uint32_t(channels));
    if (!m.chmuxlist) return ZU_VORBIS_EBADHEADER;
    for (int c = 0; c < channels; ++c)
      if (!ReadBelow(opb, 4, uint32_t(m.submaps), m.chmuxlist[c])) return ZU_VORBIS_EBADHEADER;
  }
  m.submaplist = Carve<submap>(a, uint32_t(m.submaps));
  if (!m.submaplist) return ZU_VORBIS_EBADHEADER;
  for (int s = 0; s < m.submaps; ++s) {
    // These 8 bits are not used, but must be consumed to reach the floor number.
    oggpack_read(opb, 8);
    if (!ReadBelow(opb, 8, uint32_t(csi.floors), m.submaplist[s].floor) ||
        !ReadBelow(opb, 8, uint32_t(csi.residues), m.submaplist[s].residue))
      return ZU_VORBIS_EBADHEADER;
    // Interleaved residues are decoded for channel pairs only.
    if (csi.residue_param[m.submaplist[s].residue].type == 2) {
      // res_inverse returns without decoding an interleaved residue unless it is given exactly two
      // channels.
      int members = 0;
      for (int c = 0; c < channels; ++c) members += (m.submaps == 1 || m.chmuxlist[c] == s) ? 1 : 0;
      if (members != 2) return ZU_VORBIS_EBADHEADER;
    }
  }
  return ZU_VORBIS_OK;
}

}  // namespace

// Accepts exponents from 8 to 12 with the short block no longer than the long one: 8 and 11 give
// 256 and 2048. Exponents of 32 or more become size 0, since such a shift is undefined, and are
// then refused.
int vorbis_info_init(codec_setup_info* csi, unsigned log2Short, unsigned log2Long) {
  csi->blocksizes[0] = log2Short < 32 ? int(1u << log2Short) : 0;
  csi->blocksizes[1] = log2Long < 32 ? int(1u << log2Long) : 0;
  // The window tables and synthesis buffers cover these sizes only.
  if (csi->blocksizes[0] < 256 || csi->blocksizes[1] > 4096 || csi->blocksizes[1] < csi->blocksizes[0])
    return ZU_VORBIS_EBADHEADER;
  return ZU_VORBIS_OK;
}

int vorbis_unpack_books(Codebook* setup, int channels, oggpack_buffer* opb) {
  codec_setup_info& csi = setup->csi;
  CZuVorbisAllocator& a = setup->allocator;
  if (channels < 1) return ZU_VORBIS_EBADHEADER;
  csi.books = int(oggpack_read(opb, 8)) + 1;
  csi.book_param = static_cast<codebook*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(codebook) * size_t(csi.books)));
  // Out of memory is reported as such: the medium itself may be fine.
  if (!csi.book_param) {
    csi.books = 0;
    return ZU_VORBIS_ENOMEM;
  }
  // Term clears every book in the array, including those not reached when the loop below returns
  // early.
  memset(csi.book_param, 0, sizeof(codebook) * size_t(csi.books));
  for (int i = 0; i < csi.books; ++i) {
    const uint32_t index = oggpack_read(opb, 10);
    if (opb->overrun || index >= ZU::Vorbis::kLibraryBookCount) return ZU_VORBIS_EBADHEADER;
    // Each book is read within its own bytes; the library's padding covers the reader's look-ahead.
    oggpack_buffer book;
    oggpack_readinit(&book, g_packedCodebooks[index], long(g_packedCodebooks[index + 1] - g_packedCodebooks[index]));
    if (const int r = vorbis_book_unpack(&book, &csi.book_param[i], a)) return r;
  }
  // Tested before the subtraction, which would wrap. With a limit of 300000 and books of 100000,
  // the block gets the remaining 200000; larger remainders are cut to 262144.
  if (a.BooksSize > a.MaxSize) return ZU_VORBIS_EBADHEADER;
  const uint32_t blockSize = a.MaxSize - a.BooksSize < kMaxRecordBytes ? a.MaxSize - a.BooksSize : kMaxRecordBytes;
  if (!a.InitBlock(blockSize)) return ZU_VORBIS_ENOMEM;

  csi.floors = int(oggpack_read(opb, 6)) + 1;
  csi.floor_param = Carve<vorbis_info_floor1>(a, uint32_t(csi.floors));
  if (!csi.floor_param) return ZU_VORBIS_EBADHEADER;
  for (int i = 0; i < csi.floors; ++i)
    if (UnpackFloor(opb, csi, a, csi.floor_param[i])) return ZU_VORBIS_EBADHEADER;

  csi.residues = int(oggpack_read(opb, 6)) + 1;
  csi.residue_param = Carve<vorbis_info_residue>(a, uint32_t(csi.residues));
  if (!csi.residue_param) return ZU_VORBIS_EBADHEADER;
  for (int i = 0; i < csi.residues; ++i)
    if (UnpackResidue(opb, csi, a, csi.residue_param[i])) return ZU_VORBIS_EBADHEADER;

  csi.maps = int(oggpack_read(opb, 6)) + 1;
  csi.map_param = Carve<vorbis_info_mapping>(a, uint32_t(csi.maps));
  if (!csi.map_param) return ZU_VORBIS_EBADHEADER;
  for (int i = 0; i < csi.maps; ++i)
    if (UnpackMapping(opb, csi, channels, a, csi.map_param[i])) return ZU_VORBIS_EBADHEADER;

  csi.modes = int(oggpack_read(opb, 6)) + 1;
  csi.mode_param = Carve<vorbis_info_mode>(a, uint32_t(csi.modes));
  if (!csi.mode_param) return ZU_VORBIS_EBADHEADER;
  for (int i = 0; i < csi.modes; ++i) {
    csi.mode_param[i].blockflag = uint8_t(oggpack_read(opb, 1));
    if (!ReadBelow(opb, 8, uint32_t(csi.maps), csi.mode_param[i].mapping)) return ZU_VORBIS_EBADHEADER;
  }
  return opb->overrun ? ZU_VORBIS_EBADHEADER : ZU_VORBIS_OK;
}

// Books are cleared while their array and count still exist, then the rest is reset. The block
// sizes survive because unpacking does not set them again.
void Codebook::Term() {
  if (csi.book_param) {
    for (int i = 0; i < csi.books; ++i) vorbis_book_clear(&csi.book_param[i]);
    ZU::MemoryMgr::Free(ZuMemID_Processing, csi.book_param);
  }
  allocator.Term();
  const int blocksizes[2] = {csi.blocksizes[0], csi.blocksizes[1]};
  csi = codec_setup_info();
  csi.blocksizes[0] = blocksizes[0];
  csi.blocksizes[1] = blocksizes[1];
}

// Measures by a real unpack that is then thrown away. The largest possible limit keeps the budget
// test from failing, and the size is that of the books plus what was carved from the block. Term
// runs on failure too, and the size is then 0.
int vorbis_setup_decode_alloc_size(const uint8_t* data, long bytes, int channels, uint32_t& out_size) {
  Codebook setup;
  setup.allocator.MaxSize = 0xFFFFFFFFu;
  oggpack_buffer opb;
  oggpack_readinit(&opb, data, bytes);
  const int r = vorbis_unpack_books(&setup, channels, &opb);
  out_size = r ? 0 : setup.allocator.BooksSize + setup.allocator.CurrentSize;
  setup.Term();
  return r;
}

}  // namespace ZuVorbis
