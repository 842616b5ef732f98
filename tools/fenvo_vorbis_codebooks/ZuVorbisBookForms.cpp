#include "ZuVorbisBookForms.h"

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisBookMath.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace fenvo_vorbis_tool {

// Bit i of the result is the i-th bit read, so fields may straddle bytes. From the byte 0xB4,
// Read(4) gives 4 and the next Read(4) gives 11. With n = 0 it returns 0 and moves nothing, which
// zero-width fields rely on.
uint32_t BitReader::Read(unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i, ++m_pos) {
    if (m_pos >= m_bits) {
      m_overrun = true;
      // The position still advances here, so after an overrun Position() can lie beyond the data.
      continue;
    }
    v |= uint32_t((m_data[m_pos >> 3] >> (m_pos & 7)) & 1u) << i;
  }
  return v;
}

void BitWriter::Write(uint32_t value, unsigned n) {
  for (unsigned i = 0; i < n; ++i, ++m_bits) {
    // A byte is added only when its first bit arrives, so Bytes() holds the bit count rounded up
    // to bytes, with the unused high bits zero.
    if ((m_bits & 7) == 0) m_bytes.push_back(0);
    m_bytes.back() |= uint8_t(((value >> i) & 1u) << (m_bits & 7));
  }
}

// Moves 32 bits at a time, the most one Read can return, then the remaining 0 to 31. Source and
// destination need not share a bit alignment.
void BitWriter::CopyFrom(BitReader& in, size_t bits) {
  for (; bits >= 32; bits -= 32) Write(in.Read(32), 32);
  Write(in.Read(unsigned(bits)), unsigned(bits));
}

unsigned Ilog(uint32_t v) { return zu_vorbis_ilog(v); }

// Dimension 0 has no lookup values; the setup reader refuses such books before asking.
uint32_t Lookup1Values(uint32_t entries, uint32_t dim) { return dim ? zu_vorbis_lookup1_values(entries, dim) : 0; }

static uint32_t MaxLength(const VorbisBook& b) {
  uint32_t m = 0;
  for (uint8_t l : b.lengths) m = l > m ? l : m;
  return m;
}

static uint32_t QuantValues(const VorbisBook& b) {
  return b.lookupType == 1 ? Lookup1Values(b.entries, b.dim) : b.lookupType == 2 ? b.entries * b.dim : 0;
}

// Lengths, ordered or not, in the run form both forms share.
static bool ReadOrderedLengths(BitReader& in, VorbisBook& b) {
  // Each run covers consecutive entries of one length, and the length grows by one per run. The
  // run's field is only as wide as the entries left require: with 8 entries of lengths
  // 2,2,3,3,3,3,3,3 the first run (2) takes 4 bits and the second (6) takes 3.
  uint32_t length = in.Read(5) + 1;
  for (uint32_t done = 0; done < b.entries; ++length) {
    uint32_t run = in.Read(Ilog(b.entries - done));
    // A run of 0 is valid and means no entry has this length. The bound on run keeps the loop
    // below inside lengths, which the caller has already sized to entries.
    if (in.Overrun() || length > 32 || run > b.entries - done) return false;
    for (uint32_t i = 0; i < run; ++i) b.lengths[done++] = uint8_t(length);
  }
  return true;
}

static void WriteOrderedLengths(const VorbisBook& b, BitWriter& out) {
  // Needs at least one entry and lengths that never decrease; a smaller length later on would
  // never match, and the loop would not end.
  uint32_t length = b.lengths[0];
  out.Write(length - 1, 5);
  for (uint32_t done = 0; done < b.entries; ++length) {
    uint32_t run = 0;
    while (done + run < b.entries && b.lengths[done + run] == length) ++run;
    out.Write(run, Ilog(b.entries - done));
    done += run;
  }
}

// Unordered lengths are written at a fixed width of 5 bits in Vorbis I, at a stored width in the library.
static void WriteLengths(const VorbisBook& b, unsigned width, bool storeWidth, BitWriter& out) {
  out.Write(b.ordered, 1);
  if (b.ordered) return WriteOrderedLengths(b, out);
  if (storeWidth) out.Write(width, 3);
  out.Write(b.sparse, 1);
  for (uint8_t l : b.lengths) {
    if (b.sparse) out.Write(l != 0, 1);
    // A zero length writes nothing here. That is sound only in a sparse book, where the flag bit
    // above announces it; in any other book the reader would still take width bits for the entry.
    if (l) out.Write(l - 1u, width);
  }
}

// Does not report an overrun of unordered lengths; the callers test for it once they have read the
// rest of the book.
static bool ReadLengths(VorbisBook& b, bool storedWidth, BitReader& in) {
  b.lengths.assign(b.entries, 0);
  b.ordered = in.Read(1) != 0;
  if (b.ordered) return ReadOrderedLengths(in, b);
  const unsigned width = storedWidth ? in.Read(3) : 5;
  b.sparse = in.Read(1) != 0;
  for (uint8_t& l : b.lengths)
    if (!b.sparse || in.Read(1)) l = uint8_t(in.Read(width) + 1);
  return true;
}

static bool ReadLookup(BitReader& in, VorbisBook& b) {
  b.minRaw = in.Read(32);
  b.deltaRaw = in.Read(32);
  b.valueBits = in.Read(4) + 1;
  b.sequence = in.Read(1) != 0;
  // The count of values is not stored but derived, so entries, dim and lookupType must be set
  // before this call.
  b.values.resize(QuantValues(b));
  for (uint32_t& v : b.values) v = in.Read(b.valueBits);
  return !in.Overrun();
}

static void WriteLookup(const VorbisBook& b, BitWriter& out) {
  out.Write(b.minRaw, 32);
  out.Write(b.deltaRaw, 32);
  out.Write(b.valueBits - 1, 4);
  out.Write(b.sequence ? 1 : 0, 1);
  for (uint32_t v : b.values) out.Write(v, b.valueBits);
}

// Fills the book field by field without resetting it first, so it expects a fresh VorbisBook. The
// positions it records count from the start of the reader's data.
bool ReadVorbisBook(BitReader& in, VorbisBook& b) {
  b.firstBit = in.Position();
  if (in.Read(24) != 0x564342) return false;
  b.dim = in.Read(16);
  b.entries = in.Read(24);
  // Checked before the lengths are allocated, since the 24-bit field could ask for up to 16
  // million of them.
  if (in.Overrun() || b.entries == 0 || b.entries > (1u << 20)) return false;
  if (!ReadLengths(b, false, in)) return false;
  b.lookupType = in.Read(4);
  if (b.lookupType > 2) return false;
  if (b.lookupType && (b.dim == 0 || !ReadLookup(in, b))) return false;
  b.endBit = in.Position();
  return !in.Overrun();
}

void WriteVorbisBook(const VorbisBook& b, BitWriter& out) {
  out.Write(0x564342, 24);
  out.Write(b.dim, 16);
  out.Write(b.entries, 24);
  WriteLengths(b, 5, false, out);
  out.Write(b.lookupType, 4);
  if (b.lookupType) WriteLookup(b, out);
}

unsigned ValueBits(const VorbisBook& b) {
  uint32_t maxv = 0;
  for (uint32_t v : b.values) maxv = v > maxv ? v : maxv;
  return Ilog(maxv);
}

// Shows how large the values of a packed decode table would get. For dimension 2 and values
// {1,0,2}, each value takes 2 bits; entry 2 has the base-3 digits 2 and 0, lowest first, which
// select 2 and 1, giving 2 | 1 << 2 = 6. Unused entries are skipped because no codeword leads to
// them.
uint32_t MaxLeafValue(const VorbisBook& b) {
  const uint32_t quantvals = uint32_t(b.values.size());
  const unsigned bits = ValueBits(b);
  uint32_t maxLeaf = 0;
  for (uint32_t e = 0; e < b.entries; ++e) {
    if (!b.lengths[e]) continue;
    uint32_t leaf = e;
    if (b.lookupType == 1) {
      leaf = 0;
      for (uint32_t k = 0, rest = e; k < b.dim; ++k, rest /= quantvals) leaf |= b.values[rest % quantvals] << (k * bits);
    }
    maxLeaf = leaf > maxLeaf ? leaf : maxLeaf;
  }
  return maxLeaf;
}

// Must accept a book before PackBook is called, because PackBook checks nothing and Write silently
// drops bits that do not fit a field.
bool CanPack(const VorbisBook& b, std::string& why) {
  if (b.dim != 1 && b.dim != 2 && b.dim != 4 && b.dim != 8) return why = "book dimension " + std::to_string(b.dim), false;
  if (b.entries >= (1u << 14)) return why = "book with 2^14 entries or more", false;
  if (b.lookupType > 1) return why = "lookup type 2", false;
  // A longest codeword of 24 gives a width of Ilog(23) = 5, which fits the 3-bit width field. With
  // no used entry at all, the MaxLength(b) - 1 in PackBook would wrap around.
  if (MaxLength(b) > 24 || MaxLength(b) == 0) return why = "codeword length", false;
  if (b.lookupType == 1) {
    // Every entry's multiplicands are packed into one leaf value below 2^15.
    if (MaxLeafValue(b) >= (1u << 15)) return why = "leaf values of 2^15 or more", false;
  }
  return true;
}

void PackBook(const VorbisBook& b, BitWriter& out) {
  out.Write(b.dim, 4);
  out.Write(b.entries, 14);
  // The width is that of the longest length less one. If every used length is 1, the width is 0
  // and the lengths take no bits, yet they read back as 0 + 1.
  WriteLengths(b, Ilog(MaxLength(b) - 1), true, out);
  out.Write(b.lookupType != 0, 1);
  if (b.lookupType) WriteLookup(b, out);
}

std::vector<uint8_t> PadPacked(const BitWriter& packed) {
  std::vector<uint8_t> bytes = packed.Bytes();
  // Adds a zero byte only when the bits end exactly on a byte: 16 bits become 3 bytes, and 17 bits
  // already fill 3.
  bytes.resize(packed.Bits() / 8 + 1, 0);
  return bytes;
}

bool ReadPackedBook(BitReader& in, VorbisBook& b) {
  // The reset also clears firstBit and endBit, which equality ignores, so the result can be
  // compared with a book read from a setup.
  b = VorbisBook();
  b.dim = in.Read(4);
  b.entries = in.Read(14);
  if (b.entries == 0) return false;
  if (!ReadLengths(b, true, in)) return false;
  b.lookupType = in.Read(1);
  if (b.lookupType && (b.dim == 0 || !ReadLookup(in, b))) return false;
  return !in.Overrun();
}

namespace {
struct Refuse {
  std::string& why;
  bool operator()(const std::string& w) const {
    why = w;
    return false;
  }
};
}  // namespace

// Appends to out, so pass a fresh VorbisSetup; after a refusal it may be partly filled.
bool ParseVorbisSetup(const uint8_t* ident, size_t identBytes, const uint8_t* setup, size_t setupBytes,
                      int channels, VorbisSetup& out, std::string& why) {
  Refuse refuse{why};
  if (identBytes < 30 || ident[0] != 1 || std::memcmp(ident + 1, "vorbis", 6) != 0) return refuse("identification header");
  if (ident[11] != channels) return refuse("channel count");
  out.blockLog2[0] = ident[28] & 15;
  out.blockLog2[1] = ident[28] >> 4;
  if (out.blockLog2[0] < 8 || out.blockLog2[1] > 12 || out.blockLog2[1] < out.blockLog2[0])
    return refuse("block sizes outside 256-4096");
  if (setupBytes < 7 || setup[0] != 5 || std::memcmp(setup + 1, "vorbis", 6) != 0) return refuse("setup header");
  BitReader in(setup + 7, setupBytes - 7);
  const uint32_t nbooks = in.Read(8) + 1;
  for (uint32_t i = 0; i < nbooks; ++i) {
    VorbisBook b;
    if (!ReadVorbisBook(in, b)) return refuse("corrupt codebook");
    // CanPack has already put its reason in why.
    if (!CanPack(b, why)) return false;
    // The reader began after the 7-byte packet header, so 56 bits make the positions relative to
    // the whole packet.
    b.firstBit += 56;
    b.endBit += 56;
    out.books.push_back(std::move(b));
  }
  const uint32_t ntimes = in.Read(6) + 1;
  for (uint32_t i = 0; i < ntimes; ++i)
    if (in.Read(16) != 0) return refuse("time domain transform");
  // The records follow in the engine's packed form: no type fields, a 2-bit residue type, no window or
  // transform types.
  BitWriter& rec = out.records;
  // Passes a field through unchanged and returns it for checking. Fields read with in.Read alone
  // are left out of the records or written at another width.
  auto copy = [&](unsigned bits) {
    const uint32_t v = in.Read(bits);
    rec.Write(v, bits);
    return v;
  };
  const uint32_t nfloors = copy(6) + 1;
  for (uint32_t f = 0; f < nfloors; ++f) {
    if (in.Read(16) != 1) return refuse("floor type 0");
    const uint32_t partitions = copy(5);
    std::vector<uint32_t> pclass(partitions);
    // Stays -1 when there are no partitions, so no class is read. Otherwise every class up to the
    // highest one named is present in the stream, even if no partition uses it.
    int maxclass = -1;
    for (uint32_t& c : pclass) maxclass = std::max<int>(maxclass, int(c = copy(4)));
    std::vector<uint32_t> cdim(size_t(maxclass + 1));
    for (int c = 0; c <= maxclass; ++c) {
      cdim[size_t(c)] = copy(3) + 1;
      const uint32_t sub = copy(2);
      if (sub && copy(8) >= nbooks) return refuse("floor book");
      // Subclass books are stored plus one, with 0 meaning no book; the class's master book above
      // is a plain index.
      for (uint32_t k = 0; k < (1u << sub); ++k)
        if (uint32_t book = copy(8); book != 0 && book - 1 >= nbooks) return refuse("floor book");
    }
    copy(2);
    const unsigned rangebits = copy(4);
    for (uint32_t c : pclass)
      for (uint32_t k = 0; k < cdim[c]; ++k) copy(rangebits);
  }
  const uint32_t nresidues = copy(6) + 1;
  std::vector<uint32_t> rtype(nresidues);
  for (uint32_t r = 0; r < nresidues; ++r) {
    rtype[r] = in.Read(16);
    if (rtype[r] == 0) return refuse("residue type 0");
    if (rtype[r] > 2) return refuse("residue type");
    rec.Write(rtype[r], 2);
    const uint32_t begin = copy(24);
    copy(24);
    const uint32_t grouping = copy(24) + 1;
    // Both must be even so that a partition starts and ends on a whole pair of the two interleaved
    // channels.
    if (rtype[r] == 2 && ((begin | grouping) & 1)) return refuse("interleaved residue at odd positions");
    const uint32_t classifications = copy(6) + 1;
    const uint32_t classbook = copy(8);
    if (classbook >= nbooks) return refuse("residue classbook");
    // One classbook entry codes the classes of dim partitions together, so 10 classes at dimension
    // 2 need 100 entries. CanPack limits dim to 8 and there are at most 64 classes, so the product
    // peaks at 2^48 and fits.
    uint64_t needed = 1;
    for (uint32_t d = 0; d < out.books[classbook].dim; ++d) needed *= classifications;
    if (out.books[classbook].entries < needed) return refuse("classbook smaller than its classes");
    std::vector<uint32_t> cascade(classifications);
    for (uint32_t& c : cascade) {
      // Low 3 bits, then a flag, then 5 high bits if the flag is set. Low bits 5 with high bits 1
      // give 13, whose three set bits mean three books follow for that class. All cascades precede
      // all books in the stream, hence the two loops.
      c = copy(3);
      if (copy(1)) c |= copy(5) << 3;
    }
    for (uint32_t c : cascade)
      for (int bit = 0; bit < 8; ++bit)
        if (c & (1u << bit)) {
          const uint32_t book = copy(8);
          if (book >= nbooks || out.books[book].lookupType == 0) return refuse("residue book without lookup");
        }
  }
  const uint32_t nmaps = copy(6) + 1;
  for (uint32_t m = 0; m < nmaps; ++m) {
    if (in.Read(16) != 0) return refuse("mapping type");
    const uint32_t submaps = copy(1) ? copy(4) + 1 : 1;
    if (copy(1)) {
      const uint32_t steps = copy(8) + 1;
      for (uint32_t s = 0; s < steps; ++s) {
        // The two channels must differ and exist, so any coupling step in a mono setup is refused.
        const uint32_t mag = copy(Ilog(uint32_t(channels - 1))), ang = copy(Ilog(uint32_t(channels - 1)));
        if (mag == ang || mag >= uint32_t(channels) || ang >= uint32_t(channels)) return refuse("coupling step");
      }
    }
    if (copy(2) != 0) return refuse("mapping reserved bits");
    // With a single submap no channel assignments are stored, and every channel stays on submap 0.
    std::vector<uint32_t> mux(size_t(channels), 0);
    if (submaps > 1)
      for (uint32_t& s : mux)
        if ((s = copy(4)) >= submaps) return refuse("channel submap");
    for (uint32_t s = 0; s < submaps; ++s) {
      copy(8);
      if (copy(8) >= nfloors) return refuse("submap floor");
      const uint32_t r = copy(8);
      if (r >= nresidues) return refuse("submap residue");
      if (rtype[r] == 2 && std::count(mux.begin(), mux.end(), s) != 2) return refuse("residue type 2 over other than 2 channels");
    }
  }
  const uint32_t nmodes = copy(6) + 1;
  if (nmodes > 2) return refuse("more than two modes");
  for (uint32_t i = 0; i < nmodes; ++i) {
    out.modeLong.push_back(copy(1) != 0);
    if (in.Read(16) != 0 || in.Read(16) != 0) return refuse("window or transform type");
    if (copy(8) >= nmaps) return refuse("mode mapping");
  }
  // The overrun flag is never cleared during the parse, so this one test also catches any earlier
  // read that ran past the packet.
  if (in.Read(1) != 1 || in.Overrun()) return refuse("framing");
  return true;
}

// SHA-1 of a byte string, as lower-case hex.
std::string Sha1Hex(const std::vector<uint8_t>& bytes) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<uint8_t> m = bytes;
  const uint64_t bitlen = uint64_t(bytes.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bitlen >> (i * 8)));
  auto rol = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(m[off + 4 * i]) << 24 | uint32_t(m[off + 4 * i + 1]) << 16 | uint32_t(m[off + 4 * i + 2]) << 8 |
             m[off + 4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      const uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  char out[41];
  // Each call writes 8 digits and a terminator that the next call overwrites; the last terminator
  // is why the buffer has 41 bytes.
  for (int i = 0; i < 5; ++i) std::snprintf(out + 8 * i, 9, "%08x", h[i]);
  return out;
}

}  // namespace fenvo_vorbis_tool
