// Effect settings for tests: a share set or custom effect created, indexed and read from an item
// the hierarchy writer makes, as a bank would load it.
#pragma once

#include <stdint.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "support/ZuTestHircWriter.h"

namespace ZuTest {

// The settings of the plug-in with the media, in their index table with one reference for the
// caller, and no parameter object (the plug-in's own defaults apply); null when refused.
CZuFxBase* MakeEffect(ZuUniqueID in_id, bool in_bShareSet, ZuPluginID in_fxID = 0,
                      const std::vector<uint32_t>& in_media = {});
// The whole item read, the parameter object made by the registered plug-in from its block; null
// when the item is refused (out_pResult tells why).
CZuFxBase* MakeEffect(const HircFx& in_item, bool in_bShareSet, ZURESULT* out_pResult = nullptr);

}  // namespace ZuTest
