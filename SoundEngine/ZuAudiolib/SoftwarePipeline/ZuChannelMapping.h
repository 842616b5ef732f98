// Where each channel of a source's buffer goes in the pipeline's planes: (configuration, channel
// index) -> plane index. Pipeline order is the standard order with the LFE plane last.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

typedef ZuUInt8 (*ZuChannelMappingFunc)(const ZuChannelConfig& in_channelConfig, ZuUInt8 in_uIndex);

// Data already in pipeline order.
ZuUInt8 ZuPipelineChannelMappingFunc(const ZuChannelConfig& in_channelConfig, ZuUInt8 in_uIndex);
// Standard (WAVE) order, where the LFE follows the front left, front right and centre present.
ZuUInt8 ZuWaveChannelMappingFunc(const ZuChannelConfig& in_channelConfig, ZuUInt8 in_uIndex);
// Vorbis order, by channel count (1 to 8; identity beyond).
ZuUInt8 ZuVorbisChannelMappingFunc(const ZuChannelConfig& in_channelConfig, ZuUInt8 in_uIndex);
