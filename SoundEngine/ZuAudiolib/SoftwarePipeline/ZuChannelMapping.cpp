/*
 * Translates a source channel index into a pipeline plane index, with one function per source
 * layout sharing a signature so that they are interchangeable. They hold no state.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuChannelMapping.h"

#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// Row is channel count minus one, column is the source channel. With 6 channels, source channel 1
// goes to plane 2 and 2 to plane 1.
const ZuUInt8 vorbis_mapping_table[8][8] = {
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 3, 4, 5},
    {0, 2, 1, 3, 4, 5, 6},
    {0, 2, 1, 5, 6, 3, 4, 7},
};

}  // namespace

ZuUInt8 ZuPipelineChannelMappingFunc(const ZuChannelConfig&, ZuUInt8 in_uIndex) { return in_uIndex; }

ZuUInt8 ZuWaveChannelMappingFunc(const ZuChannelConfig& in_channelConfig, ZuUInt8 in_uIndex) {
  if (!(in_channelConfig.uChannelMask & ZU_SPEAKER_LOW_FREQUENCY) || in_channelConfig.uNumChannels == 0)
    return in_uIndex;
  // Counting the front speakers present gives the LFE's source position. For 5.1 that is 3:
  // channel 3 goes to plane 5, while 4 and 5 move down to 3 and 4.
  const ZuUInt32 uLfeIndex = ZU::ChannelConfig::CountSpeakers(
      in_channelConfig.uChannelMask & (ZU_SPEAKER_FRONT_LEFT | ZU_SPEAKER_FRONT_RIGHT | ZU_SPEAKER_FRONT_CENTER));
  if (in_uIndex == uLfeIndex) return (ZuUInt8)(in_channelConfig.uNumChannels - 1);
  if (in_uIndex > uLfeIndex) return (ZuUInt8)(in_uIndex - 1);
  return in_uIndex;
}

ZuUInt8 ZuVorbisChannelMappingFunc(const ZuChannelConfig& in_channelConfig, ZuUInt8 in_uIndex) {
  const ZuUInt32 uChannels = in_channelConfig.uNumChannels;
  // Short rows are zero-filled, so an index past the channel count would otherwise map to plane 0.
  if (uChannels < 1 || uChannels > 8 || in_uIndex >= uChannels) return in_uIndex;
  return vorbis_mapping_table[uChannels - 1][in_uIndex];
}
