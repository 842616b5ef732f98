// Codebook tables against codewords assigned by an independent model, over every library book and
// random length sets; values against the books' float form; the bit reader at the end of its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebook.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookLibrary.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisResidueRoutines.h"
#include "ZuTestMemHooks.h"
#include "fenvo_vorbis_codebooks/ZuVorbisBookForms.h"

using namespace ZuVorbis;

using fenvo_vorbis_tool::BitWriter;
using ZuTest::MemHooks;

namespace {

struct RefBook {
  std::string name;
  unsigned dim = 0, entries = 0;
  bool lookup = false, valid = false;
  std::vector<uint8_t> lengths;
  std::vector<std::string> codes;  // "-" for unused entries
  double minValue = 0, delta = 0;
  std::vector<uint32_t> values;
};

std::vector<RefBook> LoadReference() {
  std::vector<RefBook> books;
  const char* path = std::getenv("FENVO_VORBIS_CODEBOOK_REFERENCE");
  if (!path) return books;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "book") {
      RefBook b;
      int lookup, valid;
      in >> b.name >> b.dim >> b.entries >> lookup >> valid;
      b.lookup = lookup != 0;
      b.valid = valid != 0;
      books.push_back(b);
    } else if (tag == "lengths") {
      unsigned l;
      while (in >> l) books.back().lengths.push_back(uint8_t(l));
    } else if (tag == "codes") {
      std::string c;
      while (in >> c) books.back().codes.push_back(c);
    } else if (tag == "lookup") {
      uint32_t v;
      in >> books.back().minValue >> books.back().delta;
      while (in >> v) books.back().values.push_back(v);
    }
  }
  return books;
}

const std::vector<RefBook>& Reference() {
  static const std::vector<RefBook> books = LoadReference();
  return books;
}

// Library form of a length set without lookup (the tool's writer).
std::vector<uint8_t> PackLengths(const RefBook& ref) {
  fenvo_vorbis_tool::VorbisBook b;
  b.dim = ref.dim;
  b.entries = ref.entries;
  b.lengths = ref.lengths;
  for (uint8_t l : ref.lengths) b.sparse = b.sparse || l == 0;
  BitWriter w;
  fenvo_vorbis_tool::PackBook(b, w);
  return fenvo_vorbis_tool::PadPacked(w);
}

std::vector<uint8_t> LibraryBytes(size_t index) {
  return std::vector<uint8_t>(g_packedCodebooks[index], g_packedCodebooks[index + 1]);
}

int Unpack(std::vector<uint8_t> bytes, codebook& book, CZuVorbisAllocator& alloc) {
  const long size = long(bytes.size());
  bytes.resize(bytes.size() + 8, 0);
  oggpack_buffer opb;
  oggpack_readinit(&opb, bytes.data(), size);
  return vorbis_book_unpack(&opb, &book, alloc);
}

class VorbisCodebook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    if (Reference().empty()) {
      GTEST_SKIP() << "FENVO_VORBIS_CODEBOOK_REFERENCE names no reference file";
    }
  }
  void TearDown() override {
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  long m_live = 0;

  // Decodes a random sequence of used entries written with the reference codewords.
  void CheckDecode(const RefBook& ref, const codebook& book, uint32_t seed) {
    std::vector<uint32_t> used;
    for (uint32_t e = 0; e < ref.entries; ++e)
      if (ref.lengths[e]) used.push_back(e);
    std::mt19937 rng(seed);
    std::vector<uint32_t> sequence = used;
    for (int i = 0; i < 500; ++i) sequence.push_back(used[rng() % used.size()]);
    BitWriter w;
    for (uint32_t e : sequence)
      for (char c : ref.codes[e]) w.Write(c == '1', 1);
    std::vector<uint8_t> bytes = w.Bytes();
    const long size = long(bytes.size());
    bytes.resize(bytes.size() + 8, 0);
    oggpack_buffer opb;
    oggpack_readinit(&opb, bytes.data(), size);
    const uint32_t quantvals = uint32_t(ref.values.size());
    for (uint32_t e : sequence) {
      const int leaf = zu_vorbis_book_decode(&book, &opb);
      ASSERT_GE(leaf, 0) << ref.name << " entry " << e;
      if (!ref.lookup) {
        ASSERT_EQ(int(e), leaf) << ref.name;
        continue;
      }
      for (uint32_t k = 0, rest = e; k < ref.dim; ++k, rest /= quantvals) {
        const double expected = 256.0 * (ref.minValue + ref.delta * ref.values[rest % quantvals]);
        ASSERT_EQ(expected, double(book.pResidueParams->Value(uint32_t(leaf), k)))
            << ref.name << " entry " << e << " component " << k;
      }
    }
    EXPECT_FALSE(opb.overrun) << ref.name;
    EXPECT_EQ(long(w.Bits()), size * 8 - oggpack_bits_left(&opb)) << ref.name;
    // Past the end: the next codeword does not fit.
    if (book.dec_maxlength && ref.entries > 1 && oggpack_bits_left(&opb) < long(book.dec_maxlength)) {
      oggpack_buffer end = opb;
      int leaf = 0;
      for (int i = 0; i < 9 && leaf >= 0; ++i) leaf = zu_vorbis_book_decode(&book, &end);
      EXPECT_EQ(-1, leaf) << ref.name;
      EXPECT_TRUE(end.overrun);
    }
  }
};

TEST_F(VorbisCodebook, EveryLibraryBookDecodesTheReferenceCodewordsAndValues) {
  size_t checked = 0;
  for (const RefBook& ref : Reference()) {
    if (ref.name.compare(0, 7, "library") != 0) continue;
    const size_t index = size_t(std::stoul(ref.name.substr(7)));
    ASSERT_LT(index, size_t(ZU::Vorbis::kLibraryBookCount));
    ASSERT_TRUE(ref.valid) << ref.name;
    codebook book;
    CZuVorbisAllocator alloc;
    ASSERT_EQ(ZU_VORBIS_OK, Unpack(LibraryBytes(index), book, alloc)) << ref.name;
    EXPECT_EQ(ref.dim, book.dim);
    EXPECT_EQ(ref.entries, book.entries);
    EXPECT_EQ(ref.lookup, book.pResidueParams != nullptr);
    EXPECT_EQ(64u + book.table_bytes + (ref.lookup ? sizeof(ResidueBook) : 0u), alloc.BooksSize);
    CheckDecode(ref, book, uint32_t(index));
    vorbis_book_clear(&book);
    ++checked;
  }
  EXPECT_EQ(size_t(ZU::Vorbis::kLibraryBookCount), checked);
}

// Every residue routine of every library book with values: the scalar ones give the books' values
// exactly, the 4-lane ones within their truncation; both read exactly the entries' bits.
TEST_F(VorbisCodebook, ResidueRoutinesOfEveryLibraryBook) {
  int64_t worstLaneError = 0;
  int simdBooks = 0;
  for (const RefBook& ref : Reference()) {
    if (ref.name.compare(0, 7, "library") != 0 || !ref.lookup) continue;
    const size_t index = size_t(std::stoul(ref.name.substr(7)));
    codebook book;
    CZuVorbisAllocator alloc;
    ASSERT_EQ(ZU_VORBIS_OK, Unpack(LibraryBytes(index), book, alloc));
    const ResidueBook& rb = *book.pResidueParams;
    const int log2dim = book.dim == 1 ? 0 : book.dim == 2 ? 1 : book.dim == 4 ? 2 : 3;
    const int slot = (book.dec_leafw - 1) * 8 + log2dim;
    simdBooks += rb.Decode == DecodeFunctions_SIMD[slot] && DecodeFunctions_SIMD[slot] != DecodeFunctions_Scalar[slot];
    std::vector<uint32_t> used;
    for (uint32_t e = 0; e < ref.entries; ++e)
      if (ref.lengths[e]) used.push_back(e);
    struct Routine {
      ZuVorbisDecodeFn fn;
      bool stereo, exact;
    };
    const Routine routines[] = {{rb.Decode, false, rb.Decode == DecodeFunctions_Scalar[slot]},
                                {rb.DecodeStereo, true, rb.DecodeStereo == DecodeFunctions_Scalar[slot + 4]},
                                {DecodeFunctions_Scalar[slot], false, true},
                                {DecodeFunctions_Scalar[slot + 4], true, true}};
    std::mt19937 rng(static_cast<uint32_t>(index));
    for (const Routine& r : routines) {
      const int entries = 14;
      const int values = entries * book.dim;
      const int n = r.stereo ? values / 2 : values;
      const int offset = 3;
      std::vector<uint32_t> sequence;
      BitWriter w;
      for (int i = 0; i < entries; ++i) {
        sequence.push_back(used[rng() % used.size()]);
        for (char c : ref.codes[sequence.back()]) w.Write(c == '1', 1);
      }
      std::vector<uint8_t> bytes = w.Bytes();
      const long size = long(bytes.size());
      bytes.resize(bytes.size() + 8, 0);
      std::vector<int32_t> ch0(size_t(offset + n + 4), 7), ch1(size_t(offset + n + 4), -7);
      int32_t* vectors[2] = {ch0.data(), ch1.data()};
      oggpack_buffer opb;
      oggpack_readinit(&opb, bytes.data(), size);
      ASSERT_EQ(0, r.fn(&book, vectors, offset, &opb, n)) << ref.name;
      EXPECT_EQ(long(w.Bits()), size * 8 - oggpack_bits_left(&opb)) << ref.name;
      const uint32_t quantvals = uint32_t(ref.values.size());
      for (int i = 0; i < values; ++i) {
        uint32_t rest = sequence[size_t(i / book.dim)];
        for (int k = 0; k < i % book.dim; ++k) rest /= quantvals;
        const int64_t expected = int64_t(256.0 * (ref.minValue + ref.delta * ref.values[rest % quantvals]));
        const int32_t got = r.stereo ? vectors[i & 1][offset + i / 2] - ((i & 1) ? -7 : 7) : ch0[size_t(offset + i)] - 7;
        const int64_t error = std::llabs(int64_t(got) - expected);
        if (r.exact)
          ASSERT_EQ(expected, got) << ref.name << " value " << i << (r.stereo ? " stereo" : " mono");
        else
          worstLaneError = std::max(worstLaneError, error);
      }
      // Lines outside the partition are left alone.
      for (int l = 0; l < offset; ++l) ASSERT_EQ(7, ch0[size_t(l)]) << ref.name;
      for (size_t l = size_t(offset + (r.stereo ? n : values)); l < ch0.size(); ++l) ASSERT_EQ(7, ch0[l]) << ref.name;
      // A packet that ends inside the partition stops the routine.
      oggpack_readinit(&opb, bytes.data(), size / 2);
      EXPECT_EQ(size / 2 * 8 < long(w.Bits()) ? -1 : 0, r.fn(&book, vectors, offset, &opb, n)) << ref.name;
    }
    vorbis_book_clear(&book);
  }
  EXPECT_GT(simdBooks, 50);
  // The lanes truncate the delta at other positions: at most a few 1/256 steps apart.
  EXPECT_LE(worstLaneError, 4);
}

// The 4-lane routines multiply by a 16-bit delta: a book whose delta x the largest field passes it
// takes the scalar routine.
TEST_F(VorbisCodebook, LargeDeltasTakeTheScalarRoutine) {
  for (uint32_t delta : {1u, 1000u}) {
    fenvo_vorbis_tool::VorbisBook b;
    b.dim = 4;
    b.entries = 4096;
    b.lengths.assign(4096, 12);
    b.lookupType = 1;
    b.minRaw = 0;
    b.deltaRaw = (788u << 21) | delta;
    b.valueBits = 3;
    for (uint32_t v = 0; v < 8; ++v) b.values.push_back(v);
    BitWriter w;
    fenvo_vorbis_tool::PackBook(b, w);
    codebook book;
    CZuVorbisAllocator alloc;
    ASSERT_EQ(ZU_VORBIS_OK, Unpack(fenvo_vorbis_tool::PadPacked(w), book, alloc));
    EXPECT_EQ(3, book.pResidueParams->q_bits);
    const int slot = (book.dec_leafw - 1) * 8 + 2;
    EXPECT_EQ(delta == 1 ? DecodeFunctions_SIMD[slot] : DecodeFunctions_Scalar[slot], book.pResidueParams->Decode) << delta;
    EXPECT_EQ(delta == 1 ? DecodeFunctions_SIMD[slot + 4] : DecodeFunctions_Scalar[slot + 4], book.pResidueParams->DecodeStereo);
    vorbis_book_clear(&book);
  }
}

// Random complete and incomplete length sets, and over-specified ones (refused).
TEST_F(VorbisCodebook, RandomLengthSetsAndEdgeBooks) {
  int refused = 0, built = 0;
  for (const RefBook& ref : Reference()) {
    if (ref.name.compare(0, 7, "library") == 0) continue;
    codebook book;
    CZuVorbisAllocator alloc;
    const int result = Unpack(PackLengths(ref), book, alloc);
    if (!ref.valid) {
      EXPECT_EQ(ZU_VORBIS_EBADHEADER, result) << ref.name;
      EXPECT_EQ(0u, alloc.BooksSize);
      ++refused;
      continue;
    }
    ASSERT_EQ(ZU_VORBIS_OK, result) << ref.name;
    CheckDecode(ref, book, uint32_t(built++));
    if (ref.name == "one_entry") {
      // A set bit reads as the entry too, and sinks one bit; with no bit left the read fails.
      uint8_t ones[1 + 8] = {0xFF};
      oggpack_buffer opb;
      oggpack_readinit(&opb, ones, 1);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(0, zu_vorbis_book_decode(&book, &opb));
      EXPECT_FALSE(opb.overrun);
      EXPECT_EQ(-1, zu_vorbis_book_decode(&book, &opb));
    }
    if (ref.name == "lengths_1_and_22") {
      EXPECT_EQ(22, book.dec_maxlength);
      EXPECT_EQ(3, book.lut_bits);
    }
    vorbis_book_clear(&book);
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(built, 100);
}

// Books the decoder has no routine or no room for are refused, and nothing stays allocated.
TEST_F(VorbisCodebook, RefusedBooks) {
  struct Case {
    const char* what;
    unsigned dim, entries, valueBits, value;
    std::vector<uint8_t> lengths;
  };
  const std::vector<Case> cases = {
      {"dimension 0", 0, 2, 0, 0, {1, 1}},
      {"dimension 3", 3, 2, 0, 0, {1, 1}},
      {"dimension 15", 15, 2, 0, 0, {1, 1}},
      {"no entries", 1, 0, 0, 0, {}},
      {"no used entry", 1, 3, 0, 0, {0, 0, 0}},
      {"codeword of 25 bits", 1, 2, 0, 0, {1, 25}},
      {"leaf of 2^15 or more", 8, 256, 2, 3, std::vector<uint8_t>(256, 8)},
  };
  for (const Case& c : cases) {
    fenvo_vorbis_tool::VorbisBook b;
    b.dim = c.dim;
    b.entries = c.entries;
    b.lengths = c.lengths;
    for (uint8_t l : c.lengths) b.sparse = b.sparse || l == 0;
    if (c.valueBits) {
      b.lookupType = 1;
      b.minRaw = 0;
      b.deltaRaw = (788u << 21) | 1u;  // 1.0
      b.valueBits = c.valueBits;
      b.values.assign(fenvo_vorbis_tool::Lookup1Values(c.entries, c.dim), c.value);
    }
    BitWriter w;
    if (c.entries && c.lengths[0]) {
      fenvo_vorbis_tool::PackBook(b, w);
    } else {
      w.Write(c.dim, 4);
      w.Write(c.entries, 14);
      w.Write(0, 1);  // unordered
      w.Write(0, 3);
      w.Write(1, 1);  // sparse, every entry unused
      for (unsigned i = 0; i < c.entries; ++i) w.Write(0, 1);
      w.Write(0, 1);
    }
    codebook book;
    CZuVorbisAllocator alloc;
    EXPECT_EQ(ZU_VORBIS_EBADHEADER, Unpack(fenvo_vorbis_tool::PadPacked(w), book, alloc)) << c.what;
    EXPECT_EQ(nullptr, book.dec_table) << c.what;
    EXPECT_EQ(m_live, MemHooks::LiveCount()) << c.what;
  }
}

// Every truncation of library books gives a refusal (or, for the last byte of padding, the book).
TEST_F(VorbisCodebook, TruncatedLibraryBooksAreRefused) {
  for (size_t index = 0; index < ZU::Vorbis::kLibraryBookCount; index += 9) {
    const std::vector<uint8_t> bytes = LibraryBytes(index);
    for (size_t t = 0; t + 1 < bytes.size(); ++t) {
      codebook book;
      CZuVorbisAllocator alloc;
      EXPECT_EQ(ZU_VORBIS_EBADHEADER, Unpack(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(t)), book, alloc))
          << "book " << index << " cut to " << t;
    }
  }
}

TEST_F(VorbisCodebook, AllocationFailuresGiveOutOfMemoryAndLeakNothing) {
  // A tree book with 2-byte leaves and a value lookup, and one without lookup.
  std::vector<size_t> books;
  for (size_t index = 0; index < ZU::Vorbis::kLibraryBookCount && books.size() < 2; ++index) {
    codebook book;
    CZuVorbisAllocator alloc;
    ASSERT_EQ(ZU_VORBIS_OK, Unpack(LibraryBytes(index), book, alloc));
    const bool wanted = books.empty() ? book.pResidueParams && book.dec_leafw == 2 : !book.pResidueParams;
    if (wanted) books.push_back(index);
    vorbis_book_clear(&book);
  }
  ASSERT_EQ(2u, books.size());
  for (size_t index : books) {
    const long runs = ZuTest::SweepAllocationFailures([&] {
      codebook book;
      CZuVorbisAllocator alloc;
      const int result = Unpack(LibraryBytes(index), book, alloc);
      if (result == ZU_VORBIS_OK) {
        vorbis_book_clear(&book);
        return true;
      }
      EXPECT_EQ(ZU_VORBIS_ENOMEM, result);
      EXPECT_EQ(nullptr, book.dec_table);
      return false;
    });
    EXPECT_GE(runs, 3);
  }
}

// The manifest names each library index by the SHA-1 of its book in the Vorbis I form.
TEST(VorbisCodebookLibrary, ManifestMatchesTheBooksReadBack) {
  const char* path = std::getenv("FENVO_VORBIS_CODEBOOK_MANIFEST");
  if (!path) {
    GTEST_SKIP() << "FENVO_VORBIS_CODEBOOK_MANIFEST names no manifest";
  }
  std::ifstream f(path);
  std::string line;
  size_t index = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    size_t i;
    std::string sha1;
    unsigned dim, entries, lookup, bytes;
    in >> i >> sha1 >> dim >> entries >> lookup >> bytes;
    ASSERT_EQ(index, i);
    ASSERT_LT(i, size_t(ZU::Vorbis::kLibraryBookCount));
    const std::vector<uint8_t> packed = LibraryBytes(i);
    EXPECT_EQ(bytes, packed.size()) << i;
    fenvo_vorbis_tool::BitReader r(packed.data(), packed.size());
    fenvo_vorbis_tool::VorbisBook book;
    ASSERT_TRUE(fenvo_vorbis_tool::ReadPackedBook(r, book)) << i;
    EXPECT_EQ(dim, book.dim) << i;
    EXPECT_EQ(entries, book.entries) << i;
    EXPECT_EQ(lookup, book.lookupType) << i;
    // Padded to floor(bits / 8) + 1 bytes.
    EXPECT_EQ(r.Position() / 8 + 1, packed.size()) << i;
    BitWriter vorbis;
    fenvo_vorbis_tool::WriteVorbisBook(book, vorbis);
    EXPECT_EQ(sha1, fenvo_vorbis_tool::Sha1Hex(vorbis.Bytes())) << i;
    ++index;
  }
  EXPECT_EQ(size_t(ZU::Vorbis::kLibraryBookCount), index);
  EXPECT_EQ(ZU::Vorbis::kLibraryDataSize, uint32_t(g_packedCodebooks[ZU::Vorbis::kLibraryBookCount] - g_packedCodebookData));
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(0, g_packedCodebookData[ZU::Vorbis::kLibraryDataSize + i]);
}

TEST(VorbisBitReader, ReadsLeastSignificantBitFirstAndStopsAtTheEnd) {
  const uint8_t data[5 + 8] = {0xA5, 0x0F, 0xF0, 0x12, 0x34};
  oggpack_buffer b;
  oggpack_readinit(&b, data, 5);
  EXPECT_EQ(0x5u, oggpack_read(&b, 4));
  EXPECT_EQ(0xFAu, oggpack_read(&b, 8));  // crosses a byte
  EXPECT_EQ(0x2F00u, oggpack_read(&b, 16) & 0xFFFFu);
  EXPECT_EQ(0x341u, oggpack_read(&b, 11));  // crosses the first word
  EXPECT_EQ(1, oggpack_bits_left(&b));
  EXPECT_FALSE(b.overrun);
  EXPECT_EQ(0u, oggpack_read(&b, 2));
  EXPECT_TRUE(b.overrun);
  EXPECT_EQ(0u, oggpack_read(&b, 1));  // stays overrun
  oggpack_readinit(&b, data, 5);
  EXPECT_EQ(0x12F00FA5u, oggpack_read(&b, 32));
}

}  // namespace
