// A decoded setup: block sizes, the codebooks named from the library, and the floor, residue, mapping
// and mode records carved from one block of the size the medium announces.
#pragma once
#include <stdint.h>

#include "ZuVorbisAllocator.h"
#include "ZuVorbisBitReader.h"
#include "ZuVorbisCodebook.h"

namespace ZuVorbis {

struct vorbis_info_mode {
  uint8_t blockflag;  // 0 short block, 1 long block
  uint8_t mapping;
};

struct submap {
  uint8_t floor;
  uint8_t residue;
};

struct coupling_step {
  uint8_t mag;
  uint8_t ang;
};

struct vorbis_info_mapping {
  int submaps;
  uint8_t* chmuxlist;  // per channel its submap; only with several submaps
  submap* submaplist;
  int coupling_steps;
  coupling_step* coupling;
};

struct floor1class {
  uint8_t class_dim;
  uint8_t class_subs;
  uint8_t class_book;
  uint8_t class_subbook[8];  // 255: none
};

struct vorbis_info_floor1 {
  floor1class* Class;
  uint8_t* partitionclass;
  uint16_t* postlist;       // X positions: 0, 2^range bits, then the read ones
  uint8_t* forward_index;   // post indexes sorted by X
  uint8_t* hineighbor;      // per post from the third
  uint8_t* loneighbor;
  int partitions;
  int posts;
  int mult;
};

struct vorbis_info_residue {
  int type;              // 1 (types 0 and 1) or 2 (types 2 and 3)
  uint8_t* stagemasks;   // cascade per classification
  uint8_t* stagebooks;   // 8 per classification, 255: none
  int begin, end, grouping;
  int partitions;        // classifications
  uint8_t groupbook;
  uint8_t stages;
};

struct codec_setup_info {
  int blocksizes[2];
  int modes, maps, floors, residues, books;
  vorbis_info_mode* mode_param;
  vorbis_info_mapping* map_param;
  vorbis_info_floor1* floor_param;
  vorbis_info_residue* residue_param;
  codebook* book_param;
};

// Floor 1 has at most this many posts.
constexpr int kVorbisMaxPosts = 65;

// What identifies a decoded setup: the media's hash, the channel count it was validated for, and the
// packed setup bytes themselves (media whose hashes collide get setups of their own).
struct ZuVorbisSetupKey {
  uint32_t hash = 0;
  uint32_t channels = 0;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;

  bool operator==(const ZuVorbisSetupKey& in_other) const;
};

struct Codebook {
  uint32_t key = 0;
  ZuVorbisSetupKey setupKey;  // its bytes are a copy owned by the entry
  Codebook* pNextItem = nullptr;
  CZuVorbisAllocator allocator;
  int32_t cRef = 0;
  codec_setup_info csi = {};

  // Frees the codebooks' tables, the codebook array and the block.
  void Term();
};

// Block sizes from their base-2 logarithms; ZU_VORBIS_EBADHEADER unless 256 <= short <= long <= 4096.
int vorbis_info_init(codec_setup_info* out_csi, unsigned in_log2Short, unsigned in_log2Long);

// Reads a packed setup into io_setup, whose allocator's MaxSize holds the medium's decode allocation
// size on entry. 0, ZU_VORBIS_EBADHEADER or ZU_VORBIS_ENOMEM; on failure the caller calls Term.
int vorbis_unpack_books(Codebook* io_setup, int in_channels, oggpack_buffer* in_opb);

// The decode allocation size a medium must announce for this setup (what the writer of media stores).
// 0, ZU_VORBIS_EBADHEADER or ZU_VORBIS_ENOMEM. in_setup must be followed by 8 readable bytes.
int vorbis_setup_decode_alloc_size(const uint8_t* in_setup, long in_bytes, int in_channels, uint32_t& out_size);

}  // namespace ZuVorbis
