// The Vorbis packet decoder: floor 1, residue, mapping 0 coupling, inverse MDCT and windowed overlap,
// from the engine's size-prefixed audio packets to one float plane per channel.
#pragma once
#include <stdint.h>

#include "ZuVorbisSetup.h"
#include "ZuVorbisSourceState.h"

namespace ZuVorbis {

// Bytes of work memory a call needs for this setup and channel count (16-byte multiple).
uint32_t ZuVorbisWorkSize(const codec_setup_info* in_csi, int in_channels);

int vorbis_dsp_init(vorbis_dsp_state* io_vd, int in_channels);
void vorbis_dsp_restart(vorbis_dsp_state* io_vd, uint32_t in_uExtraSamplesBegin, uint32_t in_uExtraSamplesEnd);
void vorbis_dsp_clear(vorbis_dsp_state* io_vd);
// Decodes one packet into the work memory (in_pWork, in_workSize bytes).
void vorbis_dsp_synthesis(vorbis_dsp_state* io_vd, ogg_packet* in_pPacket, void* in_pWork, uint32_t in_workSize);
// Frames written (at most in_samples), planes at pcm + in_samples x plane; with a null pcm the frames pending.
int vorbis_dsp_pcmout(vorbis_dsp_state* io_vd, float* out_pcm, int in_samples, int in_idxLFE);
void vorbis_shift_dct(vorbis_dsp_state* io_vd);

// The plane index rule's LFE channel: the front left, right and centre speakers of a mask with LFE,
// otherwise channels + 1.
int ZuVorbisLFEIndex(ZuChannelConfig in_config);

// Decodes size-prefixed packets from in_pInputBuf (uInputDataSize bytes) until one yields frames.
void DecodeVorbis(ZuTremorInfo* io_pTremorInfo, uint16_t in_uMaxPacketSize, uint8_t* in_pInputBuf,
                  float*& io_pOutputBuf, uint32_t& io_uOutputBufSize);
void DecodeVorbisInternal(ZuTremorInfo* io_pTremorInfo, uint16_t in_uMaxPacketSize, uint8_t* in_pInputBuf,
                          float*& io_pOutputBuf, uint32_t& io_uOutputBufSize, void* in_pWork, uint32_t in_workSize);

// Floor 1 of one channel from the packet: its final Y values in io_fit (bit 15 set: the post is unused);
// false when the floor is unused or the packet ends inside it. Values past the range are clamped.
bool floor1_inverse1(vorbis_dsp_state* io_vd, const vorbis_info_floor1* in_floor, int* io_fit);
// The floor curve of lines 0 to in_end - 1 from the final Y values, through in_table.
void floor1_inverse2(const vorbis_info_floor1* in_floor, const int* in_fit, int in_end, float* out_curve,
                     const float* in_table);
// The floor 1 amplitude table with the integer residue's factor 1/256 folded into it.
const float* FloorTable();

// Residue decode of one submap's channels into their integer vectors (n/2 lines each).
void res_inverse(vorbis_dsp_state* io_vd, const vorbis_info_residue* in_info, int32_t** io_vectors,
                 const int* in_nonzero, int in_channels, int in_n, uint8_t* io_classes);

}  // namespace ZuVorbis
