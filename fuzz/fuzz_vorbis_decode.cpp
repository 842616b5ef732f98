// Audio packets of arbitrary bytes, size-prefixed as the media stores them, decoded over a fixed
// stereo setup: whatever the bodies hold, the decoder stays within the packets and their slack.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDSP.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuFuzzVorbisStereoSetup.h"

using namespace ZuVorbis;

namespace {

// One codec setup is decoded at start-up and shared by all runs through g_csi, while the decoding
// state inside g_state is rebuilt for each input. A run initialises and restarts the DSP state,
// feeds the bytes to DecodeVorbis piece by piece, then releases the output and the DSP state. The
// setup itself is not freed between runs.
ZuVorbisSourceState g_state;
codec_setup_info* g_csi = nullptr;
std::vector<uint8_t> g_setup;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  g_setup.assign(kFuzzVorbisSetup, kFuzzVorbisSetup + sizeof(kFuzzVorbisSetup));
  const long size = long(g_setup.size());
  // Eight zero bytes of slack follow the setup, but size was taken beforehand, so the hash and the
  // packet length leave them out.
  g_setup.resize(g_setup.size() + 8, 0);
  ZuVorbisInfo& vi = g_state.VorbisInfo;
  if (vorbis_setup_decode_alloc_size(g_setup.data(), size, 2, vi.dwDecodeAllocSize) != 0) return 1;
  vi.uHashCodebook = ZuVorbisSetupHash(g_setup.data(), uint32_t(size));
  vi.uBlockSizes[0] = kFuzzVorbisBlockLog2[0];
  vi.uBlockSizes[1] = kFuzzVorbisBlockLog2[1];
  g_state.TremorInfo.channelConfig.uNumChannels = 2;
  g_state.TremorInfo.channelConfig.uChannelMask = ZU_SPEAKER_SETUP_STEREO;
  ogg_packet op = {};
  op.packet = g_setup.data();
  op.bytes = size;
  ZU::Monitor::ErrorCode error;
  g_csi = g_VorbisCodebookMgr.Decodebook(g_state, &op, error);
  return g_csi ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> input(data, data + size);
  input.resize(size + 8, 0);
  ZuTremorInfo& ti = g_state.TremorInfo;
  // Assigning a fresh object drops whatever the previous input left behind, which is why the
  // channel configuration and the setup pointer must be filled in again below.
  ti = ZuTremorInfo();
  ti.channelConfig.uNumChannels = 2;
  ti.channelConfig.uChannelMask = ZU_SPEAKER_SETUP_STEREO;
  vorbis_dsp_state& vd = ti.VorbisDSPState;
  vd.csi = g_csi;
  if (vorbis_dsp_init(&vd, 2) != 0) return 0;
  vorbis_dsp_restart(&vd, data[0] & 1 ? 100 : 0, size ? data[size - 1] : 0);
  ti.ReturnInfo.eDecoderState = PACKET_STREAM;
  ti.bNoMoreInputPackets = true;
  float* out = nullptr;
  uint32_t outSize = 0;
  // Each pass offers all remaining bytes and advances by what was consumed: with 100 bytes and 40
  // consumed, the next pass offers 60 from offset 40. Stopping when nothing is consumed keeps the
  // loop from running for ever.
  for (size_t offset = 0; offset < size;) {
    ti.uInputDataSize = uint32_t(size - offset);
    DecodeVorbis(&ti, 0xFFFF, input.data() + offset, out, outSize);
    const ZuTremorReturnInfo& ri = ti.ReturnInfo;
    if (ri.eDecoderStatus == ZU_Fail || ri.uInputBytesConsumed == 0) break;
    offset += ri.uInputBytesConsumed;
    if (ri.eDecoderStatus != ZU_DataReady) break;
  }
  // The output pointer stays null if no pass produced a buffer; otherwise it goes back to the pool
  // named here, separately from the DSP state.
  if (out) ZU::MemoryMgr::Free(ZuMemID_Processing, out);
  vorbis_dsp_clear(&vd);
  return 0;
}
