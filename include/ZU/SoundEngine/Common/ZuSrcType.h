// Where a sound's source comes from.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

enum ZuSrcType {
  SrcTypeNone = 0,
  SrcTypeFile = 1,
  SrcTypeModelled = 2,
  SrcTypeMemory = 3,
};

// Where a source's medium is and how it is read, as a bank's source record gives it.
struct ZuMediaInformation {
  ZuUniqueID sourceID = ZU_INVALID_UNIQUE_ID;  // media or source plug-in ID
  ZuFileID uFileID = ZU_INVALID_FILE_ID;       // file or cache ID
  ZuUInt32 uInMemoryMediaSize = 0;             // 0 for streamed and plug-in sources
  ZuSrcType Type = SrcTypeNone;
  bool bIsLanguageSpecific = false;
  bool bPrefetch = false;
  bool bNonCachable = false;
};

// The description of a source: its media, location and codec or plug-in.
struct ZuSrcTypeInfo {
  ZuMediaInformation mediaInfo;
  ZuUInt32 bIsLanguageSpecific : 1;
  ZuUInt32 bPrefetch : 1;
  ZuUInt32 Type : 5;  // ZuSrcType
  ZuUInt32 bHasSource : 1;
  ZuUInt32 bExternallySupplied : 1;
  ZuUInt32 bUseFilenameString : 1;
  ZuUInt32 bStringAllocated : 1;
  ZuUInt32 bNonCachable : 1;
  union {
    ZuUInt8* pInMemoryMedia;
    const ZuOSChar* pszFilename;
  };
  ZuUInt32 dwID;  // plug-in key of the codec or source plug-in; 0xFFFFFFFF = none

  ZuSrcType GetType() const { return (ZuSrcType)Type; }
};
