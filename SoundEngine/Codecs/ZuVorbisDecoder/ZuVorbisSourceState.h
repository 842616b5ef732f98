// The decoding state of one Vorbis voice: the call record of the packet decoder, its DSP state, and the
// media's Vorbis header fields that the setup and the decoder read.
#pragma once
#include <stdint.h>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZuVorbisBitReader.h"

namespace ZuVorbis {

struct codec_setup_info;

// The body of a packet; 8 readable bytes follow it.
struct ogg_packet {
  uint8_t* packet;
  long bytes;
  long b_o_s;
  long e_o_s;
  int64_t granulepos;
  int64_t packetno;
};

enum ZuVorbisDecoderState {
  UNINITIALIZED = 0,
  INITIALIZED = 1,
  SEEKTABLEINTIALIZED = 2,
  PACKET_STREAM = 3,
  END_OF_STREAM = 4,
};

// Bytes 28 to 65 of the media's format chunk (uMaxPacketSize holds the file's value plus 8).
struct ZuVorbisInfo {
  uint32_t dwLoopStartPacketOffset;
  uint32_t dwLoopEndPacketOffset;
  uint16_t uLoopBeginExtra;
  uint16_t uLoopEndExtra;
  uint32_t dwSeekTableSize;
  uint32_t dwVorbisDataOffset;
  uint16_t uMaxPacketSize;
  uint16_t uLastGranuleExtra;
  uint32_t dwDecodeAllocSize;
  uint32_t dwDecodeX64AllocSize;
  uint32_t uHashCodebook;
  uint8_t uBlockSizes[2];  // base-2 logarithms of the short and the long block size
};

struct vorbis_dsp_substate {
  int out_begin = -1, out_end = -1;  // frames of the last synthesized packet still to deliver
  int lW = 0, W = 0;                 // block flags of the previous and the current block
  uint32_t extra_samples_begin = 0;
  uint32_t extra_samples_end = 0;
  bool bShiftedDCT = true;           // the right part of the block in work is saved in mdctright
};

struct vorbis_dsp_state {
  oggpack_buffer opb = {};
  int channels = 0;
  const codec_setup_info* csi = nullptr;
  float** work = nullptr;       // per channel, long block / 2 values lent for one call
  float** mdctright = nullptr;  // per channel, long block / 4 saved values of the previous block
  void* largeWork = nullptr;    // a call's work memory when the stack cannot hold it, kept with the state
  vorbis_dsp_substate state;
  bool eos = false;             // the packet being decoded is the last one
};

struct ZuTremorReturnInfo {
  uint32_t uFramesProduced = 0;
  ZURESULT eDecoderStatus = ZU_NoDataReady;
  ZuVorbisDecoderState eDecoderState = UNINITIALIZED;
  uint32_t uInputBytesConsumed = 0;
};

struct ZuTremorInfo {
  ZuTremorReturnInfo ReturnInfo;
  vorbis_dsp_state VorbisDSPState;
  ZuChannelConfig channelConfig = {};
  uint32_t uRequestedFrames = 0;
  uint32_t uInputDataSize = 0;
  bool bNoMoreInputPackets = false;
};

// Deltas from the previous seek point: frames, and bytes of its packet (from the end of the seek table).
struct ZuVorbisSeekTableItem {
  uint16_t uPacketFrameOffset;
  uint16_t uPacketFileOffset;
};

// Bytes 28 to 39 of the format chunk, as the loop region lies in the data.
struct ZuVorbisLoopInfo {
  uint32_t dwLoopStartPacketOffset;
  uint32_t dwLoopEndPacketOffset;
  uint16_t uLoopBeginExtra;
  uint16_t uLoopEndExtra;
};

struct ZuVorbisHeaderBase {
  uint32_t dwTotalPCMFrames;
};

// Bytes 24 to 65 of the format chunk.
struct ZuVorbisHeader {
  ZuVorbisHeaderBase base;
  ZuVorbisInfo info;
};

struct ZuVorbisSourceState {
  ZuTremorInfo TremorInfo;
  ZuVorbisInfo VorbisInfo = {};
  uint32_t uSampleRate = 0;
  ZuVorbisSeekTableItem* pSeekTable = nullptr;
  uint32_t uSeekTableSizeRead = 0;
};

}  // namespace ZuVorbis
