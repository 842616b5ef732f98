/*
 * Creates the expander effect and its parameter object with the host's allocator; Destroy hands
 * the effect back to the allocator it is given, and the object must not be touched afterwards.
 */
#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFX.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFXParams.h"

IZuPlugin* CreateZuExpanderFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuExpanderFX); }

IZuPluginParam* CreateZuExpanderFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuExpanderFXParams);
}

void CZuExpanderFX::Destroy(IZuPluginMemAlloc* in_pAllocator) { ZU::ZuPluginDelete(in_pAllocator, this); }
