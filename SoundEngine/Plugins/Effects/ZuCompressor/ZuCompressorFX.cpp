/*
 * Supplies the compressor's creation functions and its typed deletion. The processing comes from
 * the shared base class, which the constructor puts in compress mode.
 */
#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFX.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFXParams.h"

IZuPlugin* CreateZuCompressorFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuCompressorFX); }

IZuPluginParam* CreateZuCompressorFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuCompressorFXParams);
}

// Deletes as CZuCompressorFX, the type the creation function made.
void CZuCompressorFX::Destroy(IZuPluginMemAlloc* in_pAllocator) { ZU::ZuPluginDelete(in_pAllocator, this); }
