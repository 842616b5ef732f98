// Readers of media files held in memory. A bank may store a medium, plug-in data or MIDI inside a
// wrapper: a 4-byte tag (the media ID, "PLUG" or "MIDI"), a u32 size, then chunks of which the first
// is "hash" and a later one "data". The readers unwrap such a blob to its "data" body.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuFileParser {

// True with the pointer and size of the "data" body for a wrapped blob, true and unchanged for a blob
// that is not wrapped (or null), false for a wrapper whose chunks do not fit the blob.
bool GetMediaData(ZuUniqueID in_mediaID, ZuUInt8*& io_pData, ZuUInt32& io_uSize);
bool GetPluginMediaData(ZuUInt8*& io_pData, ZuUInt32& io_uSize);
bool GetMidiMediaData(ZuUInt8*& io_pData, ZuUInt32& io_uSize);

}  // namespace ZuFileParser
