// One voice's Vorbis decoder over a medium made by the Ogg Vorbis converter: the shared setup from the
// codebook manager, the DSP state, and DecodeVorbis calls over size-prefixed packets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDSP.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuTestVorbisStreams.h"
#include "fenvo_vorbis_convert/ZuVorbisConvert.h"

namespace ZuTest {

using fenvo_vorbis_tool::ConvertedVorbis;
using namespace ZuVorbis;

// One voice's decoder over a converted medium.
struct VorbisVoice {
  ZuVorbisSourceState state;
  std::vector<uint8_t> setup;  // with the reader's slack
  codec_setup_info* csi = nullptr;
  float* out = nullptr;
  uint32_t outSize = 0;
  ZU::Monitor::ErrorCode error = ZU::Monitor::ErrorCode_NoError;

  // The medium's header fields and its shared setup; false when the manager refuses it.
  bool Acquire(const ConvertedVorbis& m) {
    ZuVorbisInfo& vi = state.VorbisInfo;
    vi.dwDecodeAllocSize = m.decodeAllocSize;
    vi.uHashCodebook = m.hash;
    vi.uBlockSizes[0] = m.blockLog2[0];
    vi.uBlockSizes[1] = m.blockLog2[1];
    vi.uMaxPacketSize = uint16_t(m.maxPacketSize + 8);
    state.TremorInfo.channelConfig.uNumChannels = uint32_t(m.channels);
    state.TremorInfo.channelConfig.uChannelMask = m.channelMask;
    setup = m.setup;
    setup.resize(setup.size() + 8, 0);
    ogg_packet op = {};
    op.packet = setup.data();
    op.bytes = long(m.setup.size());
    csi = g_VorbisCodebookMgr.Decodebook(state, &op, error);
    return csi != nullptr;
  }

  bool Start(const ConvertedVorbis& m, uint32_t extraBegin, uint32_t extraEnd) {
    if (!Acquire(m)) return false;
    vorbis_dsp_state& vd = state.TremorInfo.VorbisDSPState;
    vd.csi = csi;
    if (vorbis_dsp_init(&vd, m.channels) != 0) return false;
    vorbis_dsp_restart(&vd, extraBegin, extraEnd);
    state.TremorInfo.ReturnInfo.eDecoderState = PACKET_STREAM;
    return true;
  }

  // One call over in_size bytes of in_input from in_from (8 readable bytes follow them).
  void Call(std::vector<uint8_t>& input, size_t from, size_t size, bool last) {
    state.TremorInfo.uInputDataSize = uint32_t(size);
    state.TremorInfo.bNoMoreInputPackets = last;
    DecodeVorbis(&state.TremorInfo, state.VorbisInfo.uMaxPacketSize, input.data() + from, out, outSize);
  }

  // Decodes every packet from in_first on, in calls of whole runs; planes appended per channel.
  std::vector<std::vector<float>> DecodeAll(const ConvertedVorbis& m, size_t first = 0) {
    std::vector<uint8_t> input = fenvo_vorbis_tool::SizePrefixed(m, first, m.packets.size());
    const size_t size = input.size();
    input.resize(size + 8, 0);
    std::vector<std::vector<float>> planes(size_t(m.channels));
    size_t offset = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      Call(input, offset, size - offset, true);
      const ZuTremorReturnInfo& ri = state.TremorInfo.ReturnInfo;
      if (ri.eDecoderStatus == ZU_Fail) break;
      for (int p = 0; p < m.channels; ++p)
        planes[size_t(p)].insert(planes[size_t(p)].end(), out + size_t(ri.uFramesProduced) * size_t(p),
                                 out + size_t(ri.uFramesProduced) * size_t(p + 1));
      offset += ri.uInputBytesConsumed;
      if (ri.eDecoderStatus != ZU_DataReady) break;
    }
    return planes;
  }

  void End() {
    vorbis_dsp_clear(&state.TremorInfo.VorbisDSPState);
    if (csi) g_VorbisCodebookMgr.ReleaseCodebook(state);
    csi = nullptr;
    if (out) ZU::MemoryMgr::Free(ZuMemID_Processing, out);
    out = nullptr;
  }
};

// A libvorbisenc stream of the test signal converted to engine media, with libvorbis's decode of it
// when in_pReference is given; false (with the reason in out_why) when either step fails.
inline bool MakeVorbisMedia(const VorbisEncodeParams& in_params, ConvertedVorbis& out_media,
                            std::vector<std::vector<float>>* out_pReference, std::string& out_why) {
  const std::vector<uint8_t> ogg = EncodeOggVorbis(in_params);
  if (ogg.empty()) {
    out_why = "the encoder refuses the parameters";
    return false;
  }
  if (!fenvo_vorbis_tool::ConvertOggVorbis(ogg.data(), ogg.size(), out_media, out_why)) return false;
  return !out_pReference || DecodeOggVorbisReference(ogg, *out_pReference);
}

}  // namespace ZuTest
