// Writes the built-in Vorbis codebook library. Codebooks do not depend on the signal, so no audio is
// encoded: the encoder is set up over a sweep of rates, channel counts, qualities and managed bit rates,
// and the codebooks of every setup the engine can play are repacked, deduplicated and ordered by content.
//
//   fenvo_vorbis_codebooks [--append] <out.cpp> <out.h> <manifest.txt>
//
// With --append the library built into this program keeps its books at their indexes (media name
// books by index) and the books it lacks are added after them, ordered by content among themselves.
//
// Run by hand when the library changes; the build never runs it.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookLibrary.h"
#include "fenvo_vorbis_codebooks/ZuVorbisBookForms.h"

using namespace fenvo_vorbis_tool;

namespace {

struct LibraryBook {
  std::vector<uint8_t> packed;  // padded to whole bytes
  unsigned dim = 0, entries = 0;
  bool lookup = false;
  std::string sha1;  // of the book in its Vorbis I form
};

bool ContentLess(const LibraryBook& a, const LibraryBook& b) {
  if (a.dim != b.dim) return a.dim < b.dim;
  if (a.entries != b.entries) return a.entries < b.entries;
  if (a.lookup != b.lookup) return a.lookup < b.lookup;
  if (a.packed.size() != b.packed.size()) return a.packed.size() < b.packed.size();
  return a.packed < b.packed;
}

struct Sweep {
  std::map<std::vector<uint8_t>, LibraryBook> books;  // keyed by the packed bytes
  unsigned setups = 0, playable = 0, refused = 0;
  std::map<std::string, unsigned> reasons;
  bool failed = false;

  void Add(const ogg_packet& ident, const ogg_packet& setup, int channels) {
    ++setups;
    VorbisSetup parsed;
    std::string why;
    if (!ParseVorbisSetup(ident.packet, size_t(ident.bytes), setup.packet, size_t(setup.bytes), channels,
                          parsed, why)) {
      ++refused;
      ++reasons[why];
      return;
    }
    ++playable;
    std::vector<uint8_t> rebuilt;
    BitWriter out;
    BitReader original(setup.packet, size_t(setup.bytes));
    out.CopyFrom(original, parsed.books.front().firstBit);
    for (const VorbisBook& book : parsed.books) {
      BitWriter packed;
      PackBook(book, packed);
      std::vector<uint8_t> bytes = PadPacked(packed);
      VorbisBook back;
      BitReader reader(bytes.data(), bytes.size());
      if (!ReadPackedBook(reader, back) || back != book) {
        std::fprintf(stderr, "book does not read back to its Vorbis I form\n");
        failed = true;
        return;
      }
      WriteVorbisBook(back, out);
      LibraryBook& entry = books[bytes];
      if (entry.packed.empty()) {
        entry.packed = bytes;
        entry.dim = book.dim;
        entry.entries = book.entries;
        entry.lookup = book.lookupType != 0;
        BitWriter vorbis;
        WriteVorbisBook(book, vorbis);
        entry.sha1 = Sha1Hex(vorbis.Bytes());
      }
    }
    original.Seek(parsed.books.back().endBit);
    out.CopyFrom(original, size_t(setup.bytes) * 8 - parsed.books.back().endBit);
    rebuilt = out.Bytes();
    if (rebuilt != std::vector<uint8_t>(setup.packet, setup.packet + setup.bytes)) {
      std::fprintf(stderr, "a setup does not rebuild byte-identically from its packed books\n");
      failed = true;
    }
  }
};

// Runs one encoder setup through to its headers; false when the encoder refuses the setup.
template <typename Configure>
bool Headers(int channels, Configure configure, Sweep& sweep) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  bool ok = configure(vi) == 0 && vorbis_encode_setup_init(&vi) == 0;
  if (ok) {
    vorbis_dsp_state vd;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    if (vorbis_analysis_init(&vd, &vi) == 0) {
      ogg_packet ident, comment, setup;
      if (vorbis_analysis_headerout(&vd, &vc, &ident, &comment, &setup) == 0) sweep.Add(ident, setup, channels);
      vorbis_dsp_clear(&vd);
    }
    vorbis_comment_clear(&vc);
  }
  vorbis_info_clear(&vi);
  return ok;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  std::string s;
  char buf[8];
  for (size_t i = from; i < to; ++i) {
    std::snprintf(buf, sizeof buf, "0x%02X,", bytes[i]);
    s += buf;
  }
  return s;
}

}  // namespace

// The books of the library built into this program, in their order.
std::vector<LibraryBook> ExistingLibrary() {
  std::vector<LibraryBook> out;
  for (uint32_t i = 0; i < ZU::Vorbis::kLibraryBookCount; ++i) {
    LibraryBook b;
    b.packed.assign(g_packedCodebooks[i], g_packedCodebooks[i + 1]);
    VorbisBook book;
    BitReader reader(b.packed.data(), b.packed.size());
    if (!ReadPackedBook(reader, book)) {
      std::fprintf(stderr, "library entry %u does not read\n", i);
      return {};
    }
    b.dim = book.dim;
    b.entries = book.entries;
    b.lookup = book.lookupType != 0;
    BitWriter vorbis;
    WriteVorbisBook(book, vorbis);
    b.sha1 = Sha1Hex(vorbis.Bytes());
    out.push_back(std::move(b));
  }
  return out;
}

int main(int argc, char** argv) {
  const bool append = argc == 5 && std::strcmp(argv[1], "--append") == 0;
  if (append) {
    ++argv;
    --argc;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s [--append] <out.cpp> <out.h> <manifest.txt>\n", argv[0]);
    return 2;
  }
  Sweep sweep;
  const long rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
  for (long rate : rates) {
    for (int ch = 1; ch <= 2; ++ch) {
      for (int q = -10; q <= 100; ++q) {
        for (int coupling = 1; coupling >= 0; --coupling) {
          Headers(ch, [&](vorbis_info& vi) {
            if (vorbis_encode_setup_vbr(&vi, ch, rate, float(q) / 100.f) != 0) return -1;
            int c = coupling;
            return coupling ? 0 : vorbis_encode_ctl(&vi, OV_ECTL_COUPLING_SET, &c);
          }, sweep);
        }
      }
      for (double kbps = 2.0; kbps <= 1000.0; kbps *= 1.04) {
        const long nominal = std::lround(kbps * 1000.0 * ch);
        for (int bounded = 0; bounded <= 1; ++bounded) {
          const long maxr = bounded ? std::lround(nominal * 1.25) : -1;
          const long minr = bounded ? std::lround(nominal * 0.75) : -1;
          Headers(ch, [&](vorbis_info& vi) { return vorbis_encode_setup_managed(&vi, ch, rate, maxr, nominal, minr); },
                  sweep);
        }
      }
    }
  }
  if (sweep.failed) return 1;

  std::vector<LibraryBook> library = append ? ExistingLibrary() : std::vector<LibraryBook>();
  if (append && library.size() != ZU::Vorbis::kLibraryBookCount) return 1;
  std::set<std::vector<uint8_t>> kept;
  for (const LibraryBook& b : library) kept.insert(b.packed);
  std::vector<LibraryBook> added;
  for (auto& kv : sweep.books)
    if (!kept.count(kv.first)) added.push_back(kv.second);
  std::sort(added.begin(), added.end(), ContentLess);
  library.insert(library.end(), added.begin(), added.end());
  if (append) std::printf("%zu books kept, %zu appended\n", kept.size(), added.size());
  if (library.size() > 1024) {
    std::fprintf(stderr, "%zu books do not fit a 10-bit library index\n", library.size());
    return 1;
  }

  // Readback of the library as the engine stores it: every entry from its own offset.
  std::vector<uint8_t> data;
  std::vector<size_t> offsets;
  size_t largest = 0;
  for (const LibraryBook& b : library) {
    offsets.push_back(data.size());
    data.insert(data.end(), b.packed.begin(), b.packed.end());
    largest = std::max(largest, b.packed.size());
  }
  offsets.push_back(data.size());
  for (size_t i = 0; i < library.size(); ++i) {
    VorbisBook back;
    BitReader reader(data.data() + offsets[i], offsets[i + 1] - offsets[i]);
    BitWriter vorbis;
    if (!ReadPackedBook(reader, back) || (WriteVorbisBook(back, vorbis), Sha1Hex(vorbis.Bytes()) != library[i].sha1)) {
      std::fprintf(stderr, "library entry %zu does not read back\n", i);
      return 1;
    }
  }

  FILE* h = std::fopen(argv[2], "w");
  FILE* c = std::fopen(argv[1], "w");
  FILE* m = std::fopen(argv[3], "w");
  if (!h || !c || !m) return 1;
  std::fprintf(h,
               "// Generated by tools/fenvo_vorbis_codebooks; do not edit.\n#pragma once\n#include <cstdint>\n\n"
               "namespace ZU {\nnamespace Vorbis {\n"
               "// Books in the library; a setup names each of its books by a 10-bit index below this.\n"
               "constexpr uint32_t kLibraryBookCount = %zu;\n"
               "// Bytes of packed books; 8 zero bytes follow them for the bit reader's look-ahead.\n"
               "constexpr uint32_t kLibraryDataSize = %zu;\n"
               "constexpr uint32_t kLibraryLargestBook = %zu;\n"
               "}  // namespace Vorbis\n}  // namespace ZU\n\n"
               "extern const uint8_t g_packedCodebookData[ZU::Vorbis::kLibraryDataSize + 8];\n"
               "// Book i occupies [g_packedCodebooks[i], g_packedCodebooks[i + 1]).\n"
               "extern const uint8_t* const g_packedCodebooks[ZU::Vorbis::kLibraryBookCount + 1];\n",
               library.size(), data.size(), largest);
  std::fprintf(c, "// Generated by tools/fenvo_vorbis_codebooks; do not edit.\n#include \"ZuVorbisCodebookLibrary.h\"\n\n"
                  "alignas(4) const uint8_t g_packedCodebookData[ZU::Vorbis::kLibraryDataSize + 8] = {\n");
  for (size_t i = 0; i < library.size(); ++i)
    std::fprintf(c, "  // %zu\n  %s\n", i, Hex(data, offsets[i], offsets[i + 1]).c_str());
  std::fprintf(c, "  0,0,0,0,0,0,0,0};\n\nconst uint8_t* const g_packedCodebooks[ZU::Vorbis::kLibraryBookCount + 1] = {\n");
  for (size_t i = 0; i < offsets.size(); ++i)
    std::fprintf(c, "  g_packedCodebookData + %zu,\n", offsets[i]);
  std::fprintf(c, "};\n");
  std::fprintf(m, "# index sha1-of-vorbis-i-book dim entries lookup packed-bytes\n");
  for (size_t i = 0; i < library.size(); ++i)
    std::fprintf(m, "%zu %s %u %u %d %zu\n", i, library[i].sha1.c_str(), library[i].dim, library[i].entries,
                 library[i].lookup ? 1 : 0, library[i].packed.size());
  std::fclose(h);
  std::fclose(c);
  std::fclose(m);
  std::printf("setups %u, playable %u, refused %u; books %zu in %zu bytes, largest %zu\n", sweep.setups,
              sweep.playable, sweep.refused, library.size(), data.size(), largest);
  for (auto& r : sweep.reasons) std::printf("  refused %u: %s\n", r.second, r.first.c_str());
  return 0;
}
