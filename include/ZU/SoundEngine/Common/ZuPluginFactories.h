// The creation functions a plug-in or codec registers.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class IZuPlugin;
class IZuPluginParam;
class IZuPluginMemAlloc;
class IZuFileCodec;
class IZuGrainCodec;
class CZuPBI;
class CZuVPLSrcNode;
struct ZuDeviceDescription;

typedef IZuPlugin* (*ZuCreatePluginCallback)(IZuPluginMemAlloc* in_pAllocator);
typedef IZuPluginParam* (*ZuCreateParamCallback)(IZuPluginMemAlloc* in_pAllocator);
// A media source for the playback instance, or null.
typedef CZuVPLSrcNode* (*ZuCreateFileSourceCallback)(CZuPBI* in_pCtx);
typedef CZuVPLSrcNode* (*ZuCreateBankSourceCallback)(CZuPBI* in_pCtx);
typedef IZuFileCodec* (*ZuCreateFileCodecCallback)();
typedef IZuGrainCodec* (*ZuCreateGrainCodecCallback)();
typedef ZURESULT (*ZuGetDeviceListCallback)(ZuUInt32& io_maxNumDevices, ZuDeviceDescription* out_deviceDescriptions);
