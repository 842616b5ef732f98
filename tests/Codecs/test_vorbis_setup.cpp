// Reading packed setups: the records they give, and every way they can be refused without leaking.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookLibrary.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDSP.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisSetup.h"
#include "ZuTestMemHooks.h"
#include "fenvo_vorbis_codebooks/ZuVorbisBookForms.h"

using namespace ZuVorbis;

using fenvo_vorbis_tool::BitWriter;
using ZuTest::MemHooks;

namespace {

// A small setup of the packed form; tests change one field at a time.
struct SetupWriter {
  // Sets only the width of the coupling fields. The setup does not store the channel count, so the
  // reader must be given the same number.
  int channels = 2;
  std::vector<uint32_t> books;  // library indexes; 0: classbook, 1: stage book
  // Counts are written less one, so each must be at least 1; 64 is the largest that fits the 6
  // bits.
  unsigned floors = 1, residues = 1, mappings = 1, modes = 2;
  // classbook and stageBook are positions in books, not library indexes.
  unsigned residueType = 1, classifications = 2, classbook = 0, stageBook = 1;
  unsigned couplingMag = 0, couplingAng = 1;
  bool coupling = true;
  unsigned reserved = 0, modeMapping = 0;
  unsigned floorSubclassBits = 0;
  // The other inner position is fixed at 64 and the ends are 0 and 128, so 64 or 0 here makes a
  // duplicate.
  unsigned secondX = 32;
  unsigned multiplier = 2;

  // Writes the fields bit by bit in the order the reader takes them. Nothing is checked, so a test
  // can produce a setup that must be refused, but books must not be empty: its size less one would
  // wrap.
  std::vector<uint8_t> Write() const {
    BitWriter w;
    w.Write(uint32_t(books.size() - 1), 8);
    for (uint32_t b : books) w.Write(b, 10);
    w.Write(floors - 1, 6);
    for (unsigned f = 0; f < floors; ++f) {
      w.Write(2, 5);  // partitions, both of class 0
      w.Write(0, 4);
      w.Write(0, 4);
      w.Write(0, 3);  // class dimension 1
      w.Write(floorSubclassBits, 2);
      if (floorSubclassBits) w.Write(0, 8);
      // One entry for each subclass, 1 << bits of them: 2 bits give four. A stored 0 means no
      // book, which the reader records as 255.
      for (unsigned s = 0; s < (1u << floorSubclassBits); ++s) w.Write(0, 8);  // none
      w.Write(multiplier - 1, 2);
      w.Write(7, 4);  // X range 128
      w.Write(64, 7);
      w.Write(secondX, 7);
    }
    w.Write(residues - 1, 6);
    for (unsigned r = 0; r < residues; ++r) {
      w.Write(residueType, 2);
      w.Write(0, 24);
      w.Write(256, 24);
      w.Write(31, 24);
      w.Write(classifications - 1, 6);
      w.Write(classbook, 8);
      for (unsigned c = 0; c < classifications; ++c) {
        // Only class 1 has a stage, its first, so exactly one stage book follows, and none when
        // there is a single class.
        w.Write(c == 1 ? 1 : 0, 3);
        w.Write(0, 1);
      }
      if (classifications > 1) w.Write(stageBook, 8);
    }
    w.Write(mappings - 1, 6);
    for (unsigned m = 0; m < mappings; ++m) {
      w.Write(0, 1);  // one submap
      w.Write(coupling, 1);
      if (coupling) {
        w.Write(0, 8);
        // The width depends on the channels: two give 1 bit, three give 2. A channel number of 3
        // can thus be written for three channels and be out of range.
        const unsigned bits = fenvo_vorbis_tool::Ilog(uint32_t(channels - 1));
        w.Write(couplingMag, bits);
        w.Write(couplingAng, bits);
      }
      w.Write(reserved, 2);
      w.Write(0, 8);
      w.Write(0, 8);  // floor
      w.Write(0, 8);  // residue
    }
    w.Write(modes - 1, 6);
    for (unsigned m = 0; m < modes; ++m) {
      // Modes alternate between short and long blocks, starting with short.
      w.Write(m & 1, 1);
      w.Write(modeMapping, 8);
    }
    std::vector<uint8_t> bytes = w.Bytes();
    return bytes;
  }
};

// Library books for the fixed roles: a dimension-1 book without values, and one with values.
uint32_t FindLibraryBook(bool lookup) {
  for (uint32_t i = 0; i < ZU::Vorbis::kLibraryBookCount; ++i) {
    // A packed book ends where the next one begins, so the pointer table holds one entry more than
    // there are books.
    fenvo_vorbis_tool::BitReader r(g_packedCodebooks[i], size_t(g_packedCodebooks[i + 1] - g_packedCodebooks[i]));
    fenvo_vorbis_tool::VorbisBook b;
    // With dimension 1 a classbook needs one entry for each class, so 9 entries are plenty for the
    // two classes of the valid setup.
    if (fenvo_vorbis_tool::ReadPackedBook(r, b) && b.dim == 1 && (b.lookupType != 0) == lookup && b.entries >= 9)
      return i;
  }
  return 0;
}

struct Read {
  int result;
  Codebook setup;
};

class VorbisSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    // The order is fixed by the writer's defaults: position 0 is the classbook without values,
    // position 1 the stage book with them.
    m_writer.books = {FindLibraryBook(false), FindLibraryBook(true)};
  }
  void TearDown() override {
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // Reads in_bytes with the given announced size (exact when 0xFFFFFFFF) and frees it again.
  int ReadSetup(std::vector<uint8_t> bytes, int channels, uint32_t allocSize = 0xFFFFFFFFu, Codebook* keep = nullptr) {
    const long size = long(bytes.size());
    // Room for a bit reader that fetches past the last byte. The reader is still told the unpadded
    // size, so the zeros do not count as input.
    bytes.resize(bytes.size() + 8, 0);
    // The default asks the sizing pass for the exact need. If that pass refuses the setup, 1 MiB
    // is announced instead, so that the unpacking makes its own refusal and not one for lack of
    // room.
    if (allocSize == 0xFFFFFFFFu && vorbis_setup_decode_alloc_size(bytes.data(), size, channels, allocSize) != 0)
      allocSize = 1u << 20;
    Codebook local;
    Codebook& setup = keep ? *keep : local;
    setup.allocator.MaxSize = allocSize;
    oggpack_buffer opb;
    oggpack_readinit(&opb, bytes.data(), size);
    const int r = vorbis_unpack_books(&setup, channels, &opb);
    // A failed setup is freed even when the caller wanted to keep it. A caller that passes keep
    // therefore owns the setup, and must call Term, only after a result of 0.
    if (!keep || r) setup.Term();
    return r;
  }

  SetupWriter m_writer;
  long m_live = 0;
};

TEST_F(VorbisSetup, ValidSetupGivesItsRecords) {
  Codebook setup;
  ASSERT_EQ(0, ReadSetup(m_writer.Write(), 2, 0xFFFFFFFFu, &setup));
  const codec_setup_info& csi = setup.csi;
  EXPECT_EQ(2, csi.books);
  ASSERT_EQ(1, csi.floors);
  const vorbis_info_floor1& f = csi.floor_param[0];
  EXPECT_EQ(4, f.posts);
  EXPECT_EQ(2, f.mult);
  // The two ends come first, then the positions as stored. Sorted by X they are 0, 32, 64, 128,
  // which are posts 0, 3, 2, 1: the forward index on the next line.
  EXPECT_EQ(std::vector<uint16_t>({0, 128, 64, 32}), std::vector<uint16_t>(f.postlist, f.postlist + 4));
  EXPECT_EQ(std::vector<uint8_t>({0, 3, 2, 1}), std::vector<uint8_t>(f.forward_index, f.forward_index + 4));
  // Neighbours are looked up among earlier posts only. Post 2 at 64 lies between posts 0 and 1 (0
  // and 128); post 3 at 32 lies between posts 0 and 2 (0 and 64).
  EXPECT_EQ(std::vector<uint8_t>({0, 0}), std::vector<uint8_t>(f.loneighbor, f.loneighbor + 2));
  EXPECT_EQ(std::vector<uint8_t>({1, 2}), std::vector<uint8_t>(f.hineighbor, f.hineighbor + 2));
  EXPECT_EQ(255, f.Class[0].class_subbook[0]);
  EXPECT_EQ(0, f.Class[0].class_subs);
  ASSERT_EQ(1, csi.residues);
  const vorbis_info_residue& r = csi.residue_param[0];
  EXPECT_EQ(1, r.type);
  EXPECT_EQ(256, r.end);
  EXPECT_EQ(32, r.grouping);
  EXPECT_EQ(2, r.partitions);
  EXPECT_EQ(1, r.stages);
  // Each class has 8 stage slots, so slot 8 is the first stage of class 1; slot 0 belongs to class
  // 0, which has none.
  EXPECT_EQ(1, r.stagebooks[8]);
  EXPECT_EQ(255, r.stagebooks[0]);
  ASSERT_EQ(1, csi.maps);
  EXPECT_EQ(1, csi.map_param[0].coupling_steps);
  EXPECT_EQ(1, csi.map_param[0].coupling[0].ang);
  ASSERT_EQ(2, csi.modes);
  EXPECT_EQ(1, csi.mode_param[1].blockflag);
  setup.Term();
}

TEST_F(VorbisSetup, EveryTruncationIsRefused) {
  for (int channels : {1, 2}) {
    m_writer.channels = channels;
    m_writer.coupling = channels == 2;
    const std::vector<uint8_t> bytes = m_writer.Write();
    // The uncut setup must pass first, so that the refusals below come from the cut alone.
    ASSERT_EQ(0, ReadSetup(bytes, channels));
    for (size_t t = 0; t < bytes.size(); ++t)
      EXPECT_EQ(ZU_VORBIS_EBADHEADER, ReadSetup(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(t)), channels))
          << channels << " channels, cut to " << t;
  }
}

// One field changed from the valid setup: accepted or refused.
TEST_F(VorbisSetup, FieldChecks) {
  struct Case {
    const char* what;
    void (*change)(SetupWriter&);
    int expected;
  };
  // Each refused case breaks one rule and keeps the rest valid. Coupling past the channels uses
  // three channels because the 1-bit field of two could not hold a wrong number, and 1023 is the
  // largest index that 10 bits can name.
  const Case cases[] = {
      {"last library index", [](SetupWriter& w) { w.books.push_back(ZU::Vorbis::kLibraryBookCount - 1); }, 0},
      {"library index = book count", [](SetupWriter& w) { w.books.push_back(ZU::Vorbis::kLibraryBookCount); }, ZU_VORBIS_EBADHEADER},
      {"library index 1023", [](SetupWriter& w) { w.books.push_back(1023); }, ZU_VORBIS_EBADHEADER},
      {"256 codebooks", [](SetupWriter& w) { w.books.resize(256, w.books[1]); }, 0},
      {"64 floors, residues, mappings and modes",
       [](SetupWriter& w) { w.floors = w.residues = w.mappings = w.modes = 64; }, 0},
      {"one mode", [](SetupWriter& w) { w.modes = 1; }, 0},
      {"mode names mapping = count", [](SetupWriter& w) { w.modeMapping = 1; }, ZU_VORBIS_EBADHEADER},
      {"coupling with equal channels", [](SetupWriter& w) { w.couplingAng = 0; }, ZU_VORBIS_EBADHEADER},
      {"coupling past the channels", [](SetupWriter& w) { w.channels = 3, w.couplingAng = 3; }, ZU_VORBIS_EBADHEADER},
      {"coupling in three channels", [](SetupWriter& w) { w.channels = 3, w.couplingAng = 2; }, 0},
      {"reserved mapping bits", [](SetupWriter& w) { w.reserved = 2; }, ZU_VORBIS_EBADHEADER},
      {"classbook names no codebook", [](SetupWriter& w) { w.classbook = 2; }, ZU_VORBIS_EBADHEADER},
      {"stage book names no codebook", [](SetupWriter& w) { w.stageBook = 2; }, ZU_VORBIS_EBADHEADER},
      {"stage book without values", [](SetupWriter& w) { w.stageBook = 0; }, ZU_VORBIS_EBADHEADER},
      {"classbook smaller than its classes", [](SetupWriter& w) { w.classifications = 63; }, ZU_VORBIS_EBADHEADER},
      {"residue type 2 over two channels", [](SetupWriter& w) { w.residueType = 2; }, 0},
      {"residue type 3 over two channels", [](SetupWriter& w) { w.residueType = 3; }, 0},
      {"residue type 2 over one channel", [](SetupWriter& w) { w.channels = 1, w.coupling = false, w.residueType = 2; },
       ZU_VORBIS_EBADHEADER},
      {"residue type 2 over three channels", [](SetupWriter& w) { w.channels = 3, w.couplingAng = 2, w.residueType = 2; },
       ZU_VORBIS_EBADHEADER},
      {"floor subclass bits 2", [](SetupWriter& w) { w.floorSubclassBits = 2; }, 0},
      {"equal floor X positions", [](SetupWriter& w) { w.secondX = 64; }, ZU_VORBIS_EBADHEADER},
      {"floor X 0 again", [](SetupWriter& w) { w.secondX = 0; }, ZU_VORBIS_EBADHEADER},
  };
  for (const Case& c : cases) {
    // Works on a copy, so no change carries over to the next case.
    SetupWriter w = m_writer;
    c.change(w);
    EXPECT_EQ(c.expected, ReadSetup(w.Write(), w.channels)) << c.what;
  }
}

TEST_F(VorbisSetup, ResidueTypesReadAsTheirDecodeForm) {
  for (unsigned type : {0u, 1u, 2u, 3u}) {
    m_writer.residueType = type;
    Codebook setup;
    ASSERT_EQ(0, ReadSetup(m_writer.Write(), 2, 0xFFFFFFFFu, &setup));
    // Types 0 and 1 are both recorded as 1, and types 2 and 3 both as 2.
    EXPECT_EQ(type < 2 ? 1 : 2, setup.csi.residue_param[0].type) << type;
    setup.Term();
  }
}

TEST_F(VorbisSetup, AnnouncedSizeBelowTheExactOneIsRefused) {
  m_writer.floors = m_writer.residues = 3;
  std::vector<uint8_t> bytes = m_writer.Write();
  const long size = long(bytes.size());
  bytes.resize(bytes.size() + 8, 0);
  uint32_t exact = 0;
  ASSERT_EQ(0, vorbis_setup_decode_alloc_size(bytes.data(), size, 2, exact));
  // The padding was for the sizing call only; ReadSetup adds its own.
  bytes.resize(size_t(size));
  EXPECT_EQ(0, ReadSetup(bytes, 2, exact));
  // Tries every smaller size from 0, so the limit is met at each allocation in turn, and the
  // answer must be a bad header, not out of memory.
  for (uint32_t announced = 0; announced < exact; ++announced)
    ASSERT_EQ(ZU_VORBIS_EBADHEADER, ReadSetup(bytes, 2, announced)) << announced << " of " << exact;
}

TEST_F(VorbisSetup, AllocationFailuresLeakNothing) {
  const std::vector<uint8_t> bytes = m_writer.Write();
  long first = 0;
  const long runs = ZuTest::SweepAllocationFailures([&] {
    // A fixed size skips the sizing pass, so the failures fall on the unpacking itself.
    const int r = ReadSetup(bytes, 2, 1u << 20);
    // Every failed allocation, the codebook array's too, reads as out of memory.
    if (r != 0) {
      ++first;
      EXPECT_EQ(ZU_VORBIS_ENOMEM, r) << "allocation " << first;
    }
    return r == 0;
  });
  EXPECT_GE(runs, 4);
}

// With FENVO_VORBIS_SEED_DIR set, writes seed inputs for the setup fuzz target (steering byte first).
TEST_F(VorbisSetup, FuzzSeeds) {
  const char* dir = std::getenv("FENVO_VORBIS_SEED_DIR");
  if (!dir) {
    GTEST_SKIP();
  }
  struct Seed {
    const char* name;
    int channels;
    void (*change)(SetupWriter&);
  };
  const Seed seeds[] = {{"stereo", 2, [](SetupWriter&) {}},
                        {"mono", 1, [](SetupWriter& w) { w.coupling = false; }},
                        {"interleaved", 2, [](SetupWriter& w) { w.residueType = 2, w.floorSubclassBits = 2; }},
                        {"many", 3, [](SetupWriter& w) { w.couplingAng = 2, w.floors = w.residues = w.modes = 5; }}};
  for (const Seed& s : seeds) {
    SetupWriter w = m_writer;
    w.channels = s.channels;
    s.change(w);
    std::vector<uint8_t> bytes = w.Write();
    // Checked before the steering byte is added, since the setup reader knows nothing of that
    // byte.
    ASSERT_EQ(0, ReadSetup(bytes, w.channels));
    // The low three bits hold the channels less one. For stereo the byte is 1 + 8 + 96 = 105.
    bytes.insert(bytes.begin(), uint8_t((w.channels - 1) | (1 << 3) | (3 << 5)));  // 256 and 2048
    FILE* f = std::fopen((std::string(dir) + "/" + s.name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

TEST(VorbisBlockSizes, OnlySizesFrom256To4096InOrder) {
  struct Case {
    unsigned s, l;
    int expected;
  };
  // Sizes are given as exponents: 8 is 256 and 12 is 4096. Equal sizes pass and a short block
  // longer than the long one does not. 32 must be refused before it is used as a shift, which
  // would be undefined for a 32-bit int.
  const Case cases[] = {{7, 11, ZU_VORBIS_EBADHEADER}, {8, 13, ZU_VORBIS_EBADHEADER}, {11, 8, ZU_VORBIS_EBADHEADER},
                        {8, 11, 0},   {8, 8, 0},   {12, 12, 0},  {32, 32, ZU_VORBIS_EBADHEADER}, {0, 11, ZU_VORBIS_EBADHEADER}};
  for (const Case& c : cases) {
    codec_setup_info csi = {};
    EXPECT_EQ(c.expected, vorbis_info_init(&csi, c.s, c.l)) << c.s << " " << c.l;
    if (c.expected == 0) {
      EXPECT_EQ(1 << c.s, csi.blocksizes[0]);
      EXPECT_EQ(1 << c.l, csi.blocksizes[1]);
    }
  }
}

// A corrupt floor: with multiplier 3 the range is 86, yet its first two values take 7 bits (up to 127).
// They are clamped to the range, so the curve (value x 3) stays inside the 256-entry table.
TEST_F(VorbisSetup, FloorValuesPastTheRangeAreClampedIntoTheTable) {
  m_writer.channels = 1;
  m_writer.coupling = false;
  m_writer.multiplier = 3;
  Codebook setup;
  // Block sizes are set first because the decoder state is built from them; reading the setup into
  // the same object must leave them in place.
  ASSERT_EQ(0, vorbis_info_init(&setup.csi, 8, 11));
  ASSERT_EQ(0, ReadSetup(m_writer.Write(), 1, 0xFFFFFFFFu, &setup));
  vorbis_dsp_state vd;
  vd.csi = &setup.csi;
  ASSERT_EQ(0, vorbis_dsp_init(&vd, 1));
  BitWriter w;
  w.Write(1, 1);    // the floor is used
  w.Write(127, 7);  // both end values past the range
  w.Write(127, 7);
  std::vector<uint8_t> packet = w.Bytes();
  const long size = long(packet.size());
  packet.resize(packet.size() + 8, 0);
  oggpack_readinit(&vd.opb, packet.data(), size);
  const vorbis_info_floor1* floor = &setup.csi.floor_param[0];
  int fit[kVorbisMaxPosts] = {};
  ASSERT_TRUE(floor1_inverse1(&vd, floor, fit));
  // Bit 15 is a flag on the post and not part of its value, so it is masked off. The largest value
  // in a range of 86 is 85.
  for (int i = 0; i < floor->posts; ++i) EXPECT_LE(fit[i] & 0x7FFF, 85) << "post " << i;
  std::vector<float> curve(128);
  floor1_inverse2(floor, fit, 128, curve.data(), FloorTable());
  // Both ends are clamped to 85 and the inner posts have no book, so the line between is flat: 85
  // x 3 = 255, the table's last entry, at all 128 points.
  for (float v : curve) ASSERT_EQ(FloorTable()[255], v);
  // The decoder state points into setup, so it is cleared before the setup is freed.
  vorbis_dsp_clear(&vd);
  setup.Term();
}

}  // namespace
