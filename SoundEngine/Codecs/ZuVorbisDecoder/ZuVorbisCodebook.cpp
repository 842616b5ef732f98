#include "ZuVorbisCodebook.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuVorbisBookMath.h"
#include "ZuVorbisResidueRoutines.h"

namespace ZuVorbis {

namespace {

// Offsets into a table are 15-bit counts of 16-bit words, so a whole table stays below this.
constexpr uint32_t kMaxTableWords = 0x8000;

// A value of the setup's float form (21-bit mantissa, sign bit 31, 10-bit exponent biased by 788) as an
// integer with 8 fraction bits; false when it does not fit.
bool UnpackFixed8(uint32_t in_raw, int32_t& out_value, uint32_t& out_mantissa) {
  uint32_t mant = in_raw & 0x1FFFFF;
  int shift = int((in_raw >> 21) & 0x3FF) - 788 + 8;
  out_value = 0;
  out_mantissa = 0;
  if (!mant) return true;
  while (!(mant & 0x40000000u)) {
    mant <<= 1;
    --shift;
  }
  out_mantissa = mant;
  if (shift > 0) return false;
  const int32_t magnitude = shift <= -31 ? 0 : int32_t(mant >> -shift);
  out_value = (in_raw & 0x80000000u) ? -magnitude : magnitude;
  return true;
}

struct TreeNode {
  int32_t child[2];  // >= 0: node index; -1: no codeword; <= -2: used entry -2 - child
  uint16_t pos;      // word index in the table
  uint16_t vpos[2];  // with 2-byte leaves: word of each leaf child's value
};

// Blocks used only while a book is built.
struct Scratch {
  void* blocks[3] = {nullptr, nullptr, nullptr};
  void* Get(int i, size_t bytes) {
    blocks[i] = ZU::MemoryMgr::Malloc(ZuMemID_Processing, bytes ? bytes : 1);
    return blocks[i];
  }
  ~Scratch() {
    for (void* b : blocks)
      if (b) ZU::MemoryMgr::Free(ZuMemID_Processing, b);
  }
};

struct BuildInput {
  uint32_t used;
  const uint32_t* codes;   // per used entry, first bit read as the most significant
  const uint8_t* lengths;  // per used entry
  const uint16_t* leaves;  // per used entry
  unsigned leafw;
  unsigned maxlength;
  TreeNode* nodes;         // scratch for the subtrees
  uint32_t* queue;
  int32_t* roots;          // per first-level slot
};

uint32_t Reverse(uint32_t v, unsigned bits) {
  uint32_t r = 0;
  for (unsigned i = 0; i < bits; ++i, v >>= 1) r = (r << 1) | (v & 1u);
  return r;
}

// Lays the subtrees below L out level by level. With a null table it only checks that every distance fits
// a child byte and counts the words; otherwise it writes the table. Returns the table's word count, or 0
// when a distance does not fit at this L.
uint32_t BuildTree(const BuildInput& in, unsigned L, uint16_t* table) {
  const uint32_t slots = 1u << L;
  uint32_t nodeCount = 0;
  for (uint32_t s = 0; s < slots; ++s) in.roots[s] = -1;
  for (uint32_t e = 0; e < in.used; ++e) {
    const unsigned len = in.lengths[e];
    if (len <= L) continue;
    const uint32_t code = in.codes[e];
    int32_t* link = &in.roots[Reverse(code >> (len - L), L)];
    for (unsigned b = L; b < len; ++b) {
      if (*link < 0) {
        TreeNode& n = in.nodes[nodeCount];
        n.child[0] = n.child[1] = -1;
        *link = int32_t(nodeCount++);
      }
      link = &in.nodes[*link].child[(code >> (len - 1 - b)) & 1u];
    }
    *link = -2 - int32_t(e);
  }

  uint32_t cursor = slots + (slots + 1) / 2;  // first-level slots, then their lengths
  for (uint32_t s = 0; s < slots; ++s) {
    if (in.roots[s] < 0) continue;
    uint32_t head = 0, tail = 0;
    in.queue[tail++] = uint32_t(in.roots[s]);
    if (table) table[s] = uint16_t(cursor);
    while (head < tail) {
      const uint32_t levelEnd = tail;
      for (uint32_t q = head; q < levelEnd; ++q) in.nodes[in.queue[q]].pos = uint16_t(cursor++);
      for (uint32_t q = head; q < levelEnd; ++q) {
        TreeNode& n = in.nodes[in.queue[q]];
        for (int c = 0; c < 2; ++c) {
          if (n.child[c] >= 0)
            in.queue[tail++] = uint32_t(n.child[c]);
          else if (in.leafw == 2)
            n.vpos[c] = uint16_t(cursor++);
        }
      }
      if (cursor > kMaxTableWords) return 0;
      head = levelEnd;
    }
    for (uint32_t q = 0; q < tail; ++q) {
      const TreeNode& n = in.nodes[in.queue[q]];
      for (int c = 0; c < 2; ++c) {
        const uint32_t target = n.child[c] >= 0 ? in.nodes[n.child[c]].pos : in.leafw == 2 ? n.vpos[c] : n.pos + 1u;
        if (target - n.pos > 127) return 0;
        if (!table) continue;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(table + n.pos);
        const uint16_t leaf = n.child[c] <= -2 ? in.leaves[-2 - n.child[c]] : 0;
        if (n.child[c] >= 0)
          bytes[c] = uint8_t(target - n.pos);
        else if (in.leafw == 2)
          bytes[c] = uint8_t(0x80u | (target - n.pos)), table[target] = leaf;
        else
          bytes[c] = uint8_t(0x80u | leaf);
      }
    }
  }
  return cursor;
}

// Codewords by the rule that each entry, in entry order, takes the lowest free codeword of its length.
// The free space is kept as maximal free subtrees in codeword order; their depths strictly decrease
// along that order, so there are never more than one per depth.
bool AssignCodewords(uint32_t used, const uint8_t* lengths, uint32_t* codes) {
  uint32_t freeCode[kZuVorbisMaxCodewordLength + 1];
  unsigned freeDepth[kZuVorbisMaxCodewordLength + 1];
  unsigned count = 1;
  freeCode[0] = 0;
  freeDepth[0] = 0;
  for (uint32_t e = 0; e < used; ++e) {
    const unsigned len = lengths[e];
    unsigned i = 0;
    while (i < count && freeDepth[i] > len) ++i;
    if (i == count) return false;  // more codewords than the lengths allow
    const uint32_t prefix = freeCode[i];
    const unsigned depth = freeDepth[i];
    codes[e] = prefix << (len - depth);
    const unsigned added = len - depth;
    memmove(freeCode + i + added, freeCode + i + 1, (count - i - 1) * sizeof(uint32_t));
    memmove(freeDepth + i + added, freeDepth + i + 1, (count - i - 1) * sizeof(unsigned));
    for (unsigned k = 0; k < added; ++k) {
      const unsigned d = len - k;
      freeCode[i + k] = (prefix << (d - depth)) | 1u;
      freeDepth[i + k] = d;
    }
    count += added - 1;
  }
  return true;
}

bool ReadLengths(oggpack_buffer* opb, uint32_t entries, uint8_t* lengths) {
  if (oggpack_read(opb, 1)) {
    uint32_t length = oggpack_read(opb, 5) + 1;
    for (uint32_t done = 0; done < entries; ++length) {
      const uint32_t run = oggpack_read(opb, int(zu_vorbis_ilog(entries - done)));
      if (opb->overrun || length > 32 || run > entries - done) return false;
      memset(lengths + done, int(length), run);
      done += run;
    }
    return true;
  }
  const int width = int(oggpack_read(opb, 3));
  const bool sparse = oggpack_read(opb, 1) != 0;
  for (uint32_t e = 0; e < entries; ++e)
    lengths[e] = (!sparse || oggpack_read(opb, 1)) ? uint8_t(oggpack_read(opb, width) + 1) : 0;
  return !opb->overrun;
}

}  // namespace

int vorbis_book_unpack(oggpack_buffer* opb, codebook* s, CZuVorbisAllocator& alloc) {
  memset(s, 0, sizeof(*s));
  Scratch scratch;
  const uint32_t dim = oggpack_read(opb, 4);
  const uint32_t entries = oggpack_read(opb, 14);
  // Only these dimensions have residue routines; a dimension of 0 has no lookup values at all.
  if ((dim != 1 && dim != 2 && dim != 4 && dim != 8) || entries == 0 || opb->overrun) return ZU_VORBIS_EBADHEADER;
  uint8_t* lengths = static_cast<uint8_t*>(scratch.Get(0, entries));
  if (!lengths) return ZU_VORBIS_ENOMEM;
  if (!ReadLengths(opb, entries, lengths)) return ZU_VORBIS_EBADHEADER;

  const bool lookup = oggpack_read(opb, 1) != 0;
  uint32_t quantvals = 0, minRaw = 0, deltaRaw = 0;
  uint16_t* values = nullptr;
  unsigned qbits = 0;
  if (lookup) {
    minRaw = oggpack_read(opb, 32);
    deltaRaw = oggpack_read(opb, 32);
    const int valueBits = int(oggpack_read(opb, 4)) + 1;
    oggpack_read(opb, 1);  // sequence flag: clear in every library book
    quantvals = zu_vorbis_lookup1_values(entries, dim);
    values = static_cast<uint16_t*>(scratch.Get(1, quantvals * sizeof(uint16_t)));
    if (!values) return ZU_VORBIS_ENOMEM;
    uint32_t maxValue = 0;
    for (uint32_t i = 0; i < quantvals; ++i) {
      values[i] = uint16_t(oggpack_read(opb, valueBits));
      maxValue = values[i] > maxValue ? values[i] : maxValue;
    }
    qbits = zu_vorbis_ilog(maxValue);
  }
  if (opb->overrun) return ZU_VORBIS_EBADHEADER;

  uint32_t used = 0;
  unsigned minlength = 32, maxlength = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    if (!lengths[e]) continue;
    ++used;
    minlength = lengths[e] < minlength ? lengths[e] : minlength;
    maxlength = lengths[e] > maxlength ? lengths[e] : maxlength;
  }
  if (used == 0 || maxlength > kZuVorbisMaxCodewordLength) return ZU_VORBIS_EBADHEADER;

  // Per used entry: codeword, length, leaf value; then the subtree scratch.
  const size_t perEntry = sizeof(uint32_t) + sizeof(uint16_t) + 1;
  const size_t treeNodes = size_t(used) * maxlength + 1;
  const size_t rootsBytes = kMaxTableWords * sizeof(int32_t);
  uint8_t* block = static_cast<uint8_t*>(
      scratch.Get(2, used * perEntry + treeNodes * (sizeof(TreeNode) + sizeof(uint32_t)) + rootsBytes + 8));
  if (!block) return ZU_VORBIS_ENOMEM;
  BuildInput in;
  in.used = used;
  TreeNode* nodes = reinterpret_cast<TreeNode*>(block);
  uint32_t* queue = reinterpret_cast<uint32_t*>(nodes + treeNodes);
  int32_t* roots = reinterpret_cast<int32_t*>(queue + treeNodes);
  uint32_t* codes = reinterpret_cast<uint32_t*>(roots + kMaxTableWords);
  uint16_t* leaves = reinterpret_cast<uint16_t*>(codes + used);
  uint8_t* usedLengths = reinterpret_cast<uint8_t*>(leaves + used);
  uint32_t maxLeaf = 0;
  for (uint32_t e = 0, u = 0; e < entries; ++e) {
    if (!lengths[e]) continue;
    uint32_t leaf = e;
    if (lookup) {
      leaf = 0;
      for (uint32_t k = 0, rest = e; k < dim; ++k, rest /= quantvals) leaf |= uint32_t(values[rest % quantvals]) << (k * qbits);
    }
    if (leaf >= 0x8000) return ZU_VORBIS_EBADHEADER;  // no routine takes 4-byte leaves
    maxLeaf = leaf > maxLeaf ? leaf : maxLeaf;
    leaves[u] = uint16_t(leaf);
    usedLengths[u++] = lengths[e];
  }
  if (!AssignCodewords(used, usedLengths, codes)) return ZU_VORBIS_EBADHEADER;
  in.codes = codes;
  in.lengths = usedLengths;
  in.leaves = leaves;
  in.leafw = maxLeaf < 128 ? 1 : 2;
  in.maxlength = maxlength;
  in.nodes = nodes;
  in.queue = queue;
  in.roots = roots;

  // A book of one used entry must give it length 1; reading it sinks one bit, whichever its value.
  if (used == 1 && maxlength != 1) return ZU_VORBIS_EBADHEADER;
  unsigned L = used == 1 ? 1 : minlength + 2 < maxlength ? minlength + 2 : maxlength;
  uint32_t words = 0;
  for (; L <= maxlength || L == 1; ++L) {
    if ((1u << L) + (1u << L) / 2 > kMaxTableWords) return ZU_VORBIS_EBADHEADER;
    if ((words = used == 1 ? (1u << L) + 1 : BuildTree(in, L, nullptr)) != 0) break;
  }
  if (!words) return ZU_VORBIS_EBADHEADER;
  const uint32_t slots = 1u << L;
  s->table_bytes = words * 2;
  s->dec_table = static_cast<uint16_t*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, s->table_bytes));
  if (!s->dec_table) return ZU_VORBIS_ENOMEM;
  memset(s->dec_table, 0, s->table_bytes);
  s->lut_lengths = reinterpret_cast<uint8_t*>(s->dec_table + slots);
  if (used == 1) {
    for (uint32_t i = 0; i < slots; ++i) {
      s->dec_table[i] = uint16_t(0x8000u | leaves[0]);
      s->lut_lengths[i] = 1;
    }
  } else {
    for (uint32_t i = 0; i < slots; ++i) {
      s->dec_table[i] = 0x8000u;  // a stream bit pattern no codeword starts with reads as leaf 0
      s->lut_lengths[i] = uint8_t(L);
    }
    for (uint32_t e = 0; e < used; ++e) {
      const unsigned len = usedLengths[e];
      if (len > L) continue;
      const uint32_t base = Reverse(codes[e], len);
      for (uint32_t j = 0; j < (1u << (L - len)); ++j) {
        s->dec_table[base | (j << len)] = uint16_t(0x8000u | leaves[e]);
        s->lut_lengths[base | (j << len)] = uint8_t(len);
      }
    }
    BuildTree(in, L, s->dec_table);
  }
  s->lut_bits = uint8_t(L);
  s->lut_Mask = uint16_t(slots - 1);
  s->dim = uint8_t(dim);
  s->dec_leafw = uint8_t(in.leafw);
  s->dec_maxlength = uint8_t(maxlength);
  s->entries = uint16_t(entries);

  if (lookup) {
    ResidueBook rb;
    memset(&rb, 0, sizeof(rb));
    uint32_t minMant, delMant;
    const int32_t mask = int32_t((1u << qbits) - 1);
    if (!UnpackFixed8(minRaw, rb.add, minMant) || !UnpackFixed8(deltaRaw, rb.q_delShift, delMant)) {
      vorbis_book_clear(s);
      return ZU_VORBIS_EBADHEADER;
    }
    // Every component value must stay well inside 32 bits.
    const int64_t extreme = int64_t(rb.add < 0 ? -int64_t(rb.add) : rb.add) +
                            int64_t(rb.q_delShift < 0 ? -int64_t(rb.q_delShift) : rb.q_delShift) * mask;
    if (extreme >= (int64_t(1) << 30)) {
      vorbis_book_clear(s);
      return ZU_VORBIS_EBADHEADER;
    }
    rb.mask = mask;
    rb.q_bits = uint8_t(qbits);
    rb.q_del = int32_t(delMant >> qbits);
    zu_vorbis_choose_routines(s, rb);
    s->pResidueParams = static_cast<ResidueBook*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, sizeof(ResidueBook), 16));
    if (!s->pResidueParams) {
      vorbis_book_clear(s);
      return ZU_VORBIS_ENOMEM;
    }
    *s->pResidueParams = rb;
  }
  alloc.BooksSize += 64 + s->table_bytes + (lookup ? uint32_t(sizeof(ResidueBook)) : 0u);
  return ZU_VORBIS_OK;
}

void vorbis_book_clear(codebook* s) {
  if (s->dec_table) ZU::MemoryMgr::Free(ZuMemID_Processing, s->dec_table);
  if (s->pResidueParams) ZU::MemoryMgr::Free(ZuMemID_Processing, s->pResidueParams);
  memset(s, 0, sizeof(*s));
}

}  // namespace ZuVorbis
