#include "ZuVorbisDSP.h"

namespace ZuVorbis {

// io_classes holds a class number per partition and channel: channels x n/2 bytes at most.
void res_inverse(vorbis_dsp_state* vd, const vorbis_info_residue* info, int32_t** vectors, const int* nonzero,
                 int channels, int n, uint8_t* classes) {
  const codec_setup_info* csi = vd->csi;
  oggpack_buffer* opb = &vd->opb;
  const bool interleaved = info->type == 2;
  // The channels that take part go first in io_vectors (it is the caller's scratch).
  int32_t** vec = vectors;
  int used = 0;
  if (interleaved) {
    // Both channels of the pair take part when either has a floor.
    if (channels != 2 || (!nonzero[0] && !nonzero[1])) return;
    used = 1;
  } else {
    for (int c = 0; c < channels; ++c)
      if (nonzero[c]) vec[used++] = vectors[c];
    if (!used) return;
  }
  // Lines of the decoded vector: n/2 per channel, twice that for the interleaved pair.
  const int lines = interleaved ? n : n / 2;
  const int end = info->end < lines ? info->end : lines;
  if (info->begin >= end) return;
  const int grouping = info->grouping;
  const int partitions = (end - info->begin) / grouping;
  if (partitions <= 0) return;
  const codebook& classbook = csi->book_param[info->groupbook];
  const int perWord = classbook.dim;
  const int classifications = info->partitions;

  for (int pass = 0; pass < info->stages; ++pass) {
    for (int p = 0; p < partitions;) {
      if (pass == 0) {
        for (int j = 0; j < used; ++j) {
          int word = zu_vorbis_book_decode(&classbook, opb);
          if (word < 0) return;
          // Most significant class first; every digit is taken modulo the count, so none passes the tables.
          for (int k = perWord - 1; k >= 0; --k) {
            if (p + k < partitions) classes[j * partitions + p + k] = uint8_t(word % classifications);
            word /= classifications;
          }
        }
      }
      for (int k = 0; k < perWord && p < partitions; ++k, ++p) {
        for (int j = 0; j < used; ++j) {
          const int cls = classes[j * partitions + p];
          if (!(info->stagemasks[cls] & (1u << pass))) continue;
          const codebook& book = csi->book_param[info->stagebooks[cls * 8 + pass]];
          const int offset = info->begin + p * grouping;
          const ResidueBook& rb = *book.pResidueParams;
          const int r = interleaved ? rb.DecodeStereo(&book, vec, offset / 2, opb, grouping / 2)
                                    : rb.Decode(&book, &vec[j], offset, opb, grouping);
          if (r < 0) return;
        }
      }
    }
  }
}

}  // namespace ZuVorbis
