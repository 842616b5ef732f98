// The byte layout of a bank: chunk tags, the header record, media index entries, hierarchy item
// types, the source record, and the in-memory records the loader fills from them. Bank bytes are
// never overlaid with these records; they are read field by field through ZuReadCursor.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSrcType.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
// Combined by exclusive-or with five header fields as they are read. All zero in this product.
extern const ZuUInt32 g_uAltValues[4];
}  // namespace ZU

typedef ZuUInt32 ZuBankType;
enum ZuBankTypeEnum : ZuUInt32 {
  ZuBankType_User = 0,
  ZuBankType_Event = 30,
  ZuBankType_Bus = 31,
};
inline bool ZuIsValidBankType(ZuUInt32 in_uType) {
  return in_uType == ZuBankType_User || in_uType == ZuBankType_Event || in_uType == ZuBankType_Bus;
}

typedef ZuUInt32 ZuCodecID;


// One source record of a sound or music track; pParam points into the item body it was read from.
struct ZuBankSourceData {
  ZuPluginID m_PluginID = 0;
  ZuMediaInformation m_MediaInfo;
  const void* m_pParam = nullptr;
  ZuUInt32 m_uSize = 0;
};

namespace ZuBank {

// Tags as a little-endian u32 of the four characters in file order.
constexpr ZuUInt32 MakeTag(char a, char b, char c, char d) {
  return (ZuUInt32)(ZuUInt8)a | ((ZuUInt32)(ZuUInt8)b << 8) | ((ZuUInt32)(ZuUInt8)c << 16) |
         ((ZuUInt32)(ZuUInt8)d << 24);
}
constexpr ZuUInt32 BankHeaderChunkID = MakeTag('B', 'K', 'H', 'D');
constexpr ZuUInt32 BankDataIndexChunkID = MakeTag('D', 'I', 'D', 'X');
constexpr ZuUInt32 BankDataChunkID = MakeTag('D', 'A', 'T', 'A');
constexpr ZuUInt32 BankHierarchyChunkID = MakeTag('H', 'I', 'R', 'C');
constexpr ZuUInt32 BankStrMapChunkID = MakeTag('S', 'T', 'I', 'D');
constexpr ZuUInt32 BankStateMgrChunkID = MakeTag('S', 'T', 'M', 'G');
constexpr ZuUInt32 BankEnvSettingChunkID = MakeTag('E', 'N', 'V', 'S');
constexpr ZuUInt32 BankCustomPlatformName = MakeTag('P', 'L', 'A', 'T');
constexpr ZuUInt32 BankInitChunkID = MakeTag('I', 'N', 'I', 'T');

// Versions the loader reads: the current one fully, older ones for their media only.
constexpr ZuUInt32 kBankVersion = 150;
constexpr ZuUInt32 kMinCompatibleBankVersion = 118;
constexpr ZuUInt32 kFirstVersionWithAlignment = 135;
constexpr ZuUInt32 kFirstVersionWithBankType = 143;
constexpr ZuUInt32 kDefaultDataAlignment = 16;

constexpr ZuUInt32 kSubchunkHeaderBytes = 8;
constexpr ZuUInt32 kBankHeaderBaseBytes = 20;   // fields of every version
constexpr ZuUInt32 kBankHeaderFullBytes = 40;   // with bank type and hash
constexpr ZuUInt32 kMediaHeaderBytes = 12;
constexpr ZuUInt32 kHircSectionHeaderBytes = 5;
constexpr ZuUInt32 kMinInMemoryBankBytes = 48;

struct ZuSubchunkHeader {
  ZuUInt32 dwTag = 0;
  ZuUInt32 dwChunkSize = 0;
};

struct ZuBankHeader {
  ZuUInt32 dwBankGeneratorVersion = 0;
  ZuUInt32 dwSoundBankID = 0;
  ZuUInt32 dwLanguageID = 0;
  ZuUInt16 uAlignment = 0;
  ZuUInt16 bDeviceAllocated = 0;
  ZuUInt32 dwProjectID = 0;
  ZuUInt32 dwSoundBankType = 0;
  ZuUInt8 abyBankHash[16] = {};
};

// One media index entry, as read (never the bank's bytes in place).
struct MediaHeader {
  ZuUniqueID id;
  ZuUInt32 uOffset;
  ZuUInt32 uSize;
};

enum ZUBKHircType : ZuUInt8 {
  HIRCType_Sound = 2,
  HIRCType_Action = 3,
  HIRCType_Event = 4,
  HIRCType_RanSeqCntr = 5,
  HIRCType_SwitchCntr = 6,
  HIRCType_ActorMixer = 7,
  HIRCType_Bus = 8,
  HIRCType_LayerCntr = 9,
  HIRCType_Segment = 10,
  HIRCType_Track = 11,
  HIRCType_MusicSwitch = 12,
  HIRCType_MusicRanSeq = 13,
  HIRCType_Attenuation = 14,
  HIRCType_DialogueEvent = 15,
  HIRCType_FxShareSet = 16,
  HIRCType_FxCustom = 17,
  HIRCType_AuxBus = 18,
  HIRCType_Lfo = 19,
  HIRCType_Envelope = 20,
  HIRCType_AudioDevice = 21,
  HIRCType_TimeMod = 22,
};

enum ZUBKSourceType : ZuUInt8 {
  SourceType_Data = 0,
  SourceType_PrefetchStreaming = 1,
  SourceType_Streaming = 2,
};

}  // namespace ZuBank
