/*
 * Turns a sound bank, read from a file or from memory, into calls on the load host and the
 * engine's managers. LoadBank checks the header chunk, then ChunkLoop takes the chunks in bank
 * order and picks a handler by tag; the first result other than ZU_Success ends the load. Most
 * handlers obtain the whole chunk body, walk it with a cursor that checks bounds, and give it back
 * to the reader on leaving. Media go through the host in two steps, the index and then the data it
 * describes, so the index chunk has to come first. Hierarchy items go to a table of readers keyed
 * by type code. LoadSource and GetBankInfoFromPtr read a source record and an in-memory header
 * outside the chunk walk.
 */
#include "ZU/SoundEngine/Common/ZuBankParser.h"

#include <stdint.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuPluginDLL.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuCustomPlatform.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"

namespace ZU {
// XORed into header fields by position: 0 the version, 1 the bank ID, 2 the language ID, and 3
// split in two, its low half for the alignment and its high half for the device flag.
// ProcessBankHeader and GetBankInfoFromPtr have to agree on these positions.
const ZuUInt32 g_uAltValues[4] = {0, 0, 0, 0};
}

// Null until a handler is added; ReadUnknownItem then skips unknown items by their size.
ZuExternalBankHandlerCallback g_pExternalBankHandlerCallback = nullptr;

// One handler at a time: a second call replaces the first, and null goes back to skipping.
void ZU::SoundEngine::AddExternalBankHandler(ZuExternalBankHandlerCallback in_pfnHandler) {
  g_pExternalBankHandlerCallback = in_pfnHandler;
}

// The item classes of this library, each registering its own type code.
ZuHircItemReaderTable g_hircItemReaders = [] {
  ZuHircItemReaderTable readers;
  ZuRegisterHircItemReaders(readers);
  return readers;
}();

namespace {

using namespace ZuBank;

// These sizes are the least each record takes, and CountFits uses them to refuse a count before
// anything is looped over or allocated. They must follow the reads in the walks: a game parameter
// is 4 (ID) + 4 (default) + 4 (ramping) + 4 (up) + 4 (down) + 1 (built-in) = 21.
const ZuUInt32 kStateGroupBytes = 12;       // ID, default time, transition count
const ZuUInt32 kStateTransitionBytes = 12;
const ZuUInt32 kSwitchGroupBytes = 13;      // ID, game parameter, type, point count
const ZuUInt32 kGraphPointBytes = 12;
const ZuUInt32 kGameParameterBytes = 21;
const ZuUInt32 kAcousticTextureBytes = 28;
const ZuUInt32 kStidEntryBytes = 5;         // ID and name length
const ZuUInt32 kPluginRecordBytes = 5;      // ID and at least the terminator

// Clearing the lowest set bit of a power of two leaves zero: 16 & 15 is 0, while 24 & 23 is 16.
// Zero is refused on its own, which also keeps the modulo in GetBankInfoFromPtr from dividing by
// zero.
bool IsPowerOfTwo(ZuUInt32 in_u) { return in_u && !(in_u & (in_u - 1)); }

// The value is unsigned, so one upper bound is enough. It relies on ZuCurveInterpolation_Constant
// being the highest code accepted: a curve type numbered above it would make banks fail to load.
bool IsInterpolation(ZuUInt32 in_u) { return in_u <= ZuCurveInterpolation_Constant; }

// A body obtained from the reader, given back when it goes out of scope.
class BodyHold {
 public:
  // Make one only after ObtainBody has succeeded, and before the first return that follows.
  // Cursors and name pointers into the body must not be used once it is gone.
  explicit BodyHold(CZuBankReader& in_reader) : m_reader(in_reader) {}
  ~BodyHold() { m_reader.ReleaseData(); }

 private:
  CZuBankReader& m_reader;
};

// Curve points as read, in memory of their own for the call that takes them.
template <typename T_POINT>
class PointArray {
 public:
  // Runs on the error returns of Read too, so a half-filled array is freed as well.
  ~PointArray() {
    if (m_p) ZU::MemoryMgr::Free(ZuMemID_Object, m_p);
  }
  // in_uCount has been checked against the bytes left.
  ZURESULT Read(ZuReadCursor& io_c, ZuUInt32 in_uCount) {
    if (!in_uCount) return ZU_Success;
    m_p = static_cast<T_POINT*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(T_POINT) * in_uCount));
    if (!m_p) return ZU_InsufficientMemory;
    for (ZuUInt32 i = 0; i < in_uCount; ++i) {
      // A point is From, To and the interpolation code, 4 bytes each, which is the 12 of
      // kGraphPointBytes. ReadTo picks float or integer by the type of To, so both kinds of point
      // share this loop.
      m_p[i].From = io_c.F32();
      ReadTo(io_c, m_p[i].To);
      const ZuUInt32 uInterp = io_c.U32();
      if (!IsInterpolation(uInterp)) return ZU_BankReadError;
      m_p[i].Interp = uInterp;
    }
    // The cursor is asked once, after all points, rather than after each read.
    return io_c.Ok() ? ZU_Success : ZU_BankReadError;
  }
  const T_POINT* Get() const { return m_p; }

 private:
  static void ReadTo(ZuReadCursor& io_c, ZuReal32& out_v) { out_v = io_c.F32(); }
  static void ReadTo(ZuReadCursor& io_c, ZuInt32& out_v) { out_v = io_c.I32(); }
  T_POINT* m_p = nullptr;
};

// The global settings, walked once to check them and once, under the global lock, to apply them.
ZURESULT WalkGlobalSettings(ZuReadCursor& io_c, bool in_bApply) {
  const ZuUInt16 uFilter = io_c.U16();
  const ZuReal32 fThreshold = io_c.F32();
  const ZuUInt16 uMaxVoices = io_c.U16();
  const ZuUInt16 uMaxDangerous = io_c.U16();
  // The filter value is checked before the cast to the enum in the apply branch.
  if (!io_c.Ok() || uFilter > ZuFilterBehavior::Maximum) return ZU_BankReadError;
  ZURESULT r = ZU_Success;
  if (in_bApply) {
    ZuFilterBehavior::SetInternal((ZuFilterBehavior::FilterBehavior)uFilter);
    r = ZU::SoundEngine::SetVolumeThresholdInternal(fThreshold, ZU::SoundEngine::ZuCommandPriority_InitDefault);
    if (r == ZU_Success)
      r = ZU::SoundEngine::SetMaxNumVoicesLimitInternal(uMaxVoices, ZU::SoundEngine::ZuCommandPriority_InitDefault);
    if (r == ZU_Success)
      r = ZU::SoundEngine::SetMaxNumDangerousVirtVoicesLimitInternal(uMaxDangerous,
                                                                     ZU::SoundEngine::ZuCommandPriority_InitDefault);
    if (r != ZU_Success) return r;
  }

  const ZuUInt32 uNumStateGroups = io_c.U32();
  // The count is held against the bytes left: 3 groups need at least 36, so with 30 left the chunk
  // is refused here instead of running dry inside the loop.
  if (!io_c.CountFits(uNumStateGroups, kStateGroupBytes)) return ZU_BankReadError;
  for (ZuUInt32 i = 0; i < uNumStateGroups; ++i) {
    const ZuStateGroupID groupID = io_c.U32();
    const ZuTimeMs defaultTime = (ZuTimeMs)io_c.U32();
    const ZuUInt32 uNumTransitions = io_c.U32();
    if (!io_c.CountFits(uNumTransitions, kStateTransitionBytes)) return ZU_BankReadError;
    // The group is added before its default time and its transitions, which are set by the group's
    // ID.
    if (in_bApply && g_pStateMgr) {
      r = g_pStateMgr->AddStateGroup(groupID);
      if (r == ZU_Success) r = g_pStateMgr->SetdefaultTransitionTime(groupID, defaultTime);
      if (r != ZU_Success) return r;
    }
    for (ZuUInt32 t = 0; t < uNumTransitions; ++t) {
      const ZuStateID from = io_c.U32();
      const ZuStateID to = io_c.U32();
      const ZuTimeMs time = (ZuTimeMs)io_c.U32();
      if (in_bApply && g_pStateMgr) {
        r = g_pStateMgr->AddStateTransition(groupID, from, to, time, false);
        if (r != ZU_Success) return r;
      }
    }
  }

  const ZuUInt32 uNumSwitchGroups = io_c.U32();
  if (!io_c.CountFits(uNumSwitchGroups, kSwitchGroupBytes)) return ZU_BankReadError;
  for (ZuUInt32 i = 0; i < uNumSwitchGroups; ++i) {
    const ZuSwitchGroupID switchGroupID = io_c.U32();
    // Braces evaluate their initializers from left to right, so the ID is read before the type
    // byte. The arguments of an ordinary function call would not have that guarantee.
    const ZuGameSyncID param = {io_c.U32(), (ZuGameSyncType)io_c.U8()};
    const ZuUInt32 uNumPoints = io_c.U32();
    if (!io_c.CountFits(uNumPoints, kGraphPointBytes)) return ZU_BankReadError;
    // The checking pass needs no memory: it steps over From and To, 8 bytes, and tests only the
    // interpolation code, as PointArray::Read does in the other pass.
    if (!in_bApply) {
      for (ZuUInt32 p = 0; p < uNumPoints; ++p) {
        io_c.Skip(8);
        if (!IsInterpolation(io_c.U32())) return ZU_BankReadError;
      }
      continue;
    }
    // Lives for one switch group, so its points are freed before the next group is read.
    PointArray<ZuRTPCGraphPointInteger> points;
    r = points.Read(io_c, uNumPoints);
    if (r != ZU_Success) return r;
    if (uNumPoints && g_pGameSyncMgr) {
      r = g_pGameSyncMgr->BindGameSyncTo(param, {switchGroupID, ZuGameSyncType_Switch}, points.Get(), uNumPoints);
      if (r != ZU_Success) return r;
    }
  }

  const ZuUInt32 uNumParams = io_c.U32();
  if (!io_c.CountFits(uNumParams, kGameParameterBytes)) return ZU_BankReadError;
  for (ZuUInt32 i = 0; i < uNumParams; ++i) {
    const ZuGameSyncID param = {io_c.U32(), ZuGameSyncType_GameParameter};
    const ZuReal32 fDefault = io_c.F32();
    if (in_bApply && g_pGameSyncMgr) {
      r = g_pGameSyncMgr->SetDefaultGameSyncValue(param, fDefault);
      if (r != ZU_Success) return r;
    }
    const ZuUInt32 eRamping = io_c.U32();
    const ZuReal32 fUp = io_c.F32();
    const ZuReal32 fDown = io_c.F32();
    const ZuBuiltInParam eBuiltIn = (ZuBuiltInParam)io_c.U8();
    if (in_bApply && g_pGameSyncMgr) {
      r = g_pGameSyncMgr->SetGameSyncInterpolation(param, eRamping, fUp, fDown);
      // A built-in code of zero means that the parameter is bound to nothing.
      if (r == ZU_Success && eBuiltIn)
        r = g_pGameSyncMgr->BindGameSyncToBuiltIn(param, eBuiltIn);
      if (r != ZU_Success) return r;
    }
  }

  const ZuUInt32 uNumTextures = io_c.U32();
  if (!io_c.CountFits(uNumTextures, kAcousticTextureBytes)) return ZU_BankReadError;
  for (ZuUInt32 i = 0; i < uNumTextures; ++i) {
    ZuAcousticTexture tex;
    tex.ID = io_c.U32();
    tex.fAbsorptionOffset = io_c.F32();
    tex.fAbsorptionLow = io_c.F32();
    tex.fAbsorptionMidLow = io_c.F32();
    tex.fAbsorptionMidHigh = io_c.F32();
    tex.fAbsorptionHigh = io_c.F32();
    tex.fScattering = io_c.F32();
    if (in_bApply) {
      r = CZuVirtualAcousticsMgr::AddAcousticTexture(tex);
      if (r != ZU_Success) return r;
    }
  }
  // Catches a cursor that ran out in the fixed-size reads, which the count checks alone do not
  // cover.
  return io_c.Ok() ? ZU_Success : ZU_BankReadError;
}

}  // namespace

// The reader, host and reader table are kept by reference and must outlive the parser. The values
// set here are placeholders, as LoadBank sets the mode and flags anew for each load.
CZuBankParser::CZuBankParser(CZuBankReader& in_reader, IZuBankLoadHost& in_host, const ZuHircItemReaderTable& in_readers)
    : m_reader(in_reader),
      m_host(in_host),
      m_readers(in_readers),
      m_eMode(ZuLoadBankDataMode_OneBlock),
      m_bInPlace(false),
      m_bDecode(false),
      m_bCompatibility(false),
      m_bIndexRead(false),
      m_bDataRead(false) {}

// The caller opens the reader's file, and this closes it on success and on failure alike;
// PrepareBankInternal therefore closes it itself only when opening failed.
ZURESULT CZuBankParser::LoadBank(CZuUsageSlot* in_pSlot, ZuLoadBankDataMode in_eMode, bool in_bInPlace, bool in_bDecode) {
  m_eMode = in_eMode;
  // In-place use needs a bank that already lies in memory; for a bank read from a file the request
  // is dropped and the data are copied.
  m_bInPlace = in_bInPlace && m_reader.IsReadingFromMemory();
  m_bDecode = in_bDecode;
  // Reset for each load, so that the first index chunk and the first data chunk of this bank
  // count.
  m_bIndexRead = false;
  m_bDataRead = false;
  bool bCompatibility = false;
  ZURESULT r = ProcessBankHeader(m_header, bCompatibility);
  if (r == ZU_Success) {
    m_bCompatibility = bCompatibility;
    r = ChunkLoop(in_pSlot);
  }
  m_reader.CloseFile();
  return r;
}

// The header must be the first chunk. The version is judged last, after the rest of the header is
// passed, so out_header is filled in even when ZU_WrongBankVersion is returned, and on success the
// reader stands at the next chunk.
ZURESULT CZuBankParser::ProcessBankHeader(ZuBankHeader& out_header, bool& out_bCompatibility) {
  out_header = ZuBankHeader();
  out_bCompatibility = false;
  ZuUInt8 aChunk[kSubchunkHeaderBytes];
  ZuUInt32 uRead = 0;
  if (m_reader.FillData(aChunk, sizeof(aChunk), uRead) != ZU_Success || uRead != sizeof(aChunk))
    return ZU_InvalidFile;
  ZuReadCursor chunk(aChunk, sizeof(aChunk));
  const ZuUInt32 uTag = chunk.U32();
  const ZuUInt32 uSize = chunk.U32();
  if (uTag != BankHeaderChunkID) return ZU_InvalidFile;
  // Together with the check for the full size below, this keeps uSize - uConsumed from going below
  // zero.
  if (uSize < kBankHeaderBaseBytes) return ZU_BankReadError;

  ZuUInt8 aBody[kBankHeaderFullBytes];
  ZURESULT r = m_reader.FillDataEx(aBody, kBankHeaderBaseBytes);
  if (r != ZU_Success) return r;
  ZuReadCursor c(aBody, kBankHeaderBaseBytes);
  out_header.dwBankGeneratorVersion = c.U32() ^ ZU::g_uAltValues[0];
  out_header.dwSoundBankID = c.U32() ^ ZU::g_uAltValues[1];
  out_header.dwLanguageID = c.U32() ^ ZU::g_uAltValues[2];
  // The fourth value serves two 16-bit fields: its low half goes with the alignment, its high half
  // with the device flag.
  out_header.uAlignment = (ZuUInt16)(c.U16() ^ (ZU::g_uAltValues[3] & 0xFFFF));
  out_header.bDeviceAllocated = (ZuUInt16)(c.U16() ^ (ZU::g_uAltValues[3] >> 16));
  out_header.dwProjectID = c.U32();
  ZuUInt32 uConsumed = kBankHeaderBaseBytes;

  // Older banks end the known fields at the project ID, so the type and hash are read only from
  // this version on.
  if (out_header.dwBankGeneratorVersion >= kFirstVersionWithBankType) {
    if (uSize < kBankHeaderFullBytes) return ZU_BankReadError;
    r = m_reader.FillDataEx(aBody + kBankHeaderBaseBytes, kBankHeaderFullBytes - kBankHeaderBaseBytes);
    if (r != ZU_Success) return r;
    ZuReadCursor tail(aBody + kBankHeaderBaseBytes, kBankHeaderFullBytes - kBankHeaderBaseBytes);
    out_header.dwSoundBankType = tail.U32();
    if (!ZuIsValidBankType(out_header.dwSoundBankType)) return ZU_InvalidBankType;
    tail.ReadBytes(out_header.abyBankHash, sizeof(out_header.abyBankHash));
    uConsumed = kBankHeaderFullBytes;
  }

  ZuUInt32 uSkipped = 0;
  // Fields past the known ones are stepped over by the chunk's own size, so a longer header still
  // leads to the right place.
  r = m_reader.Skip(uSize - uConsumed, uSkipped);
  if (r != ZU_Success || uSkipped != uSize - uConsumed) return ZU_BankReadError;

  const ZuUInt32 uVersion = out_header.dwBankGeneratorVersion;
  if (uVersion == kBankVersion) return ZU_Success;
  // An older bank in this range is let through with a mark, which ChunkLoop uses to limit the
  // chunks it may hold.
  if (uVersion >= kMinCompatibleBankVersion && uVersion < kBankVersion) {
    out_bCompatibility = true;
    return ZU_Success;
  }
  return ZU_WrongBankVersion;
}

// Each handler has to leave the reader exactly at the end of its chunk, since the next 8 bytes are
// taken as a tag and a size. What earlier chunks did is not undone here when a later one fails.
ZURESULT CZuBankParser::ChunkLoop(CZuUsageSlot* in_pSlot) {
  for (;;) {
    ZuUInt8 aChunk[kSubchunkHeaderBytes];
    ZuUInt32 uRead = 0;
    const ZURESULT rh = m_reader.FillData(aChunk, sizeof(aChunk), uRead);
    if (rh != ZU_Success) return rh;
    // No bytes at a chunk boundary is the regular end of the bank; a partial chunk header is a
    // cut-off file.
    if (uRead == 0) return ZU_Success;
    if (uRead != sizeof(aChunk)) return ZU_InvalidFile;
    ZuReadCursor chunk(aChunk, sizeof(aChunk));
    const ZuUInt32 uTag = chunk.U32();
    const ZuUInt32 uSize = chunk.U32();

    // Media index and data are the only chunks taken from an older version; any other tag, even an
    // unknown one, fails the load.
    if (m_bCompatibility && uTag != BankDataIndexChunkID && uTag != BankDataChunkID) return ZU_WrongBankVersion;

    ZURESULT r;
    switch (uTag) {
      case BankDataIndexChunkID:
        // A structure load leaves media alone. The other chunks are handled in every mode, and the
        // hierarchy's readers get the mode through their context.
        r = m_eMode == ZuLoadBankDataMode_Structure ? SkipChunk(uSize) : LoadMediaIndex(in_pSlot, uSize);
        break;
      case BankDataChunkID:
        r = m_eMode == ZuLoadBankDataMode_Structure ? SkipChunk(uSize) : ProcessDataChunk(uSize, in_pSlot);
        break;
      case BankHierarchyChunkID:
        r = ProcessHircChunk(in_pSlot, uSize);
        break;
      case BankStrMapChunkID:
        r = ProcessStringMappingChunk(uSize);
        break;
      case BankStateMgrChunkID:
        r = ProcessGlobalSettingsChunk(uSize);
        break;
      case BankEnvSettingChunkID:
        r = ProcessEnvSettingsChunk(uSize);
        break;
      case BankCustomPlatformName:
        r = ProcessCustomPlatformChunk(uSize);
        break;
      case BankInitChunkID:
        r = ProcessPluginChunk(uSize);
        break;
      default:
        r = SkipChunk(uSize);
        break;
    }
    if (r != ZU_Success) return r;
  }
}

ZURESULT CZuBankParser::SkipChunk(ZuUInt32 in_uSize) {
  ZuUInt32 uSkipped = 0;
  const ZURESULT r = m_reader.Skip(in_uSize, uSkipped);
  if (r != ZU_Success) return r;
  // The reader can succeed and still skip less than asked, which means that the bank ends inside
  // the chunk.
  return uSkipped == in_uSize ? ZU_Success : ZU_InvalidFile;
}

// On success the caller owes the reader a ReleaseData, which BodyHold gives. The cursor points
// into the reader's bytes and does not own them.
ZURESULT CZuBankParser::ObtainBody(ZuUInt32 in_uSize, ZuReadCursor& out_cursor) {
  // Nothing is allocated for more than the bank still holds.
  if (in_uSize > m_reader.BytesLeft()) return ZU_BankReadError;
  const ZuUInt8* p = m_reader.GetData(in_uSize);
  // A null pointer is a failure only when bytes were asked for; an empty chunk yields an empty
  // cursor.
  if (!p && in_uSize) return m_reader.GetDataFailure();
  out_cursor = ZuReadCursor(p, in_uSize);
  return ZU_Success;
}

// The first index of a load counts; a further one is skipped, as is the index of a slot whose
// media are registered already. The array belongs to this method until SetMediaIndex hands it to
// the host, so returns before that have to free it.
ZURESULT CZuBankParser::LoadMediaIndex(CZuUsageSlot* in_pSlot, ZuUInt32 in_uSize) {
  if (m_bIndexRead || m_host.HasRegisteredMedia(in_pSlot)) return SkipChunk(in_uSize);
  m_bIndexRead = true;
  ZuReadCursor c;
  ZURESULT r = ObtainBody(in_uSize, c);
  if (r != ZU_Success) return r;
  BodyHold hold(m_reader);
  // A remainder that is not a whole entry is passed over with the chunk.
  const ZuUInt32 uCount = in_uSize / kMediaHeaderBytes;
  MediaHeader* paIndex = nullptr;
  if (uCount) {
    paIndex = static_cast<MediaHeader*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(MediaHeader) * uCount));
    if (!paIndex) return ZU_InsufficientMemory;
  }
  // 64 bits, because an offset plus a size can pass the 32-bit range and would wrap to a small
  // number.
  ZuUInt64 uLastEnd = 0;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    paIndex[i].id = c.U32();
    paIndex[i].uOffset = c.U32();
    paIndex[i].uSize = c.U32();
    // ID 0 marks an entry without a medium: it is stored but takes no part in the order check. For
    // the others, after offset 0 and size 100 an offset of 96 is refused and one of 112 accepted.
    if (paIndex[i].id == 0) continue;
    // Media are read forward only: each starts at or after the end of the one before.
    if (paIndex[i].uOffset < uLastEnd) {
      ZU::MemoryMgr::Free(ZuMemID_Object, paIndex);
      return ZU_BankReadError;
    }
    uLastEnd = (ZuUInt64)paIndex[i].uOffset + paIndex[i].uSize;
  }
  m_host.SetMediaIndex(in_pSlot, paIndex, uCount);
  return ZU_Success;
}

// Works on the index the host holds at this moment, so it must run after LoadMediaIndex. The two
// values start as null and 0, so a slot without an index passes.
ZURESULT CZuBankParser::CheckIndexAgainstData(CZuUsageSlot* in_pSlot, ZuUInt32 in_uDataSize) {
  const MediaHeader* paIndex = nullptr;
  ZuUInt32 uCount = 0;
  m_host.GetMediaIndex(in_pSlot, paIndex, uCount);
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    if (paIndex[i].id == 0) continue;
    // Summed in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and seem
    // to fit.
    if ((ZuUInt64)paIndex[i].uOffset + paIndex[i].uSize > in_uDataSize) return ZU_BankReadError;
  }
  return ZU_Success;
}

// Depending on the mode, the media are prepared one by one by the host or loaded as one block,
// used in place or copied. The alignment and the size are checked before the chunk may be skipped,
// so a bad value fails the load even when the data are not needed.
ZURESULT CZuBankParser::ProcessDataChunk(ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot) {
  ZuUInt32 uAlignment = kDefaultDataAlignment;
  if (m_header.dwBankGeneratorVersion >= kFirstVersionWithAlignment) {
    uAlignment = m_header.uAlignment;
    if (!IsPowerOfTwo(uAlignment)) return ZU_DataAlignmentError;
  }
  if (in_uSize > m_reader.BytesLeft()) return ZU_InvalidFile;
  if (m_bDataRead || (m_eMode == ZuLoadBankDataMode_OneBlock && m_host.HasRegisteredMedia(in_pSlot)))
    return SkipChunk(in_uSize);
  m_bDataRead = true;
  ZURESULT r = CheckIndexAgainstData(in_pSlot, in_uSize);
  if (r != ZU_Success) return r;

  // The reader stands at the first data byte here, and the host takes over from there for the
  // whole chunk.
  if (m_eMode != ZuLoadBankDataMode_OneBlock) return m_host.PrepareMedia(in_pSlot, in_uSize, m_bDecode);

  if (m_bInPlace) {
    // The view itself was checked against the alignment before the load was queued.
    const ZuUInt8* pData = static_cast<const ZuUInt8*>(m_reader.CurrentMemoryPtr());
    // The pointer is taken before the skip, which moves the reader past the data.
    r = SkipChunk(in_uSize);
    if (r != ZU_Success) return r;
    // The last argument tells the host whether the block was allocated here: false for the
    // caller's memory, true for the copy below.
    m_host.SetDataBlock(in_pSlot, const_cast<ZuUInt8*>(pData), in_uSize, uAlignment, false);
  } else {
    ZuUInt8* pData = nullptr;
    // An empty chunk allocates nothing and passes a null block of size 0 on.
    if (in_uSize) {
      pData = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malign(ZuMemID_Media | ZuMemType_Media, in_uSize, uAlignment));
      if (!pData) return ZU_InsufficientMemory;
      // Until SetDataBlock the block is this method's own, so a short read frees it with the same
      // pool ID it was allocated with.
      if (m_reader.FillDataEx(pData, in_uSize) != ZU_Success) {
        ZU::MemoryMgr::Free(ZuMemID_Media | ZuMemType_Media, pData);
        return ZU_InvalidFile;
      }
    }
    m_host.SetDataBlock(in_pSlot, pData, in_uSize, uAlignment, true);
  }
  return m_host.LoadMedia(in_pSlot);
}

ZURESULT CZuBankParser::ProcessHircChunk(CZuUsageSlot* in_pSlot, ZuUInt32 in_uSize) {
  ZuReadCursor c;
  const ZURESULT r = ObtainBody(in_uSize, c);
  if (r != ZU_Success) return r;
  BodyHold hold(m_reader);
  return ProcessHircItems(c, in_pSlot, m_host, m_eMode, m_readers);
}

namespace {

// An item of a type without a row: the external handler's, or skipped by its size.
ZURESULT ReadUnknownItem(ZuReadCursor& io_chunk, const ZUBKSubHircSection& in_section, CZuUsageSlot* in_pSlot) {
  // Tested before the handler runs but acted on after it: a handler's error is returned ahead of
  // ZU_InvalidFile for a cut-off item.
  const bool bWhole = io_chunk.Has(in_section.dwSectionSize);
  if (g_pExternalBankHandlerCallback) {
    // The handler sees what the chunk holds of the body, never more.
    ZuReadCursor body =
        ZuReadCursor(io_chunk.Current(), bWhole ? in_section.dwSectionSize : io_chunk.Remaining());
    // Filled by the handler and not used afterwards.
    ZuUInt32 uIndexType = CZuIndexable::LAST_INDEX;
    ZuUniqueID id = 0;
    const ZURESULT r = g_pExternalBankHandlerCallback(in_section, body, in_pSlot, uIndexType, id);
    if (r != ZU_Success && r != ZU_PartialSuccess) return r;
    if (!bWhole) return ZU_InvalidFile;
    // The handler read from a cursor of its own, so the chunk moves on by the stated size however
    // much it took.
    io_chunk.Skip(in_section.dwSectionSize);
    return r;
  }
  if (!bWhole) return ZU_InvalidFile;
  io_chunk.Skip(in_section.dwSectionSize);
  return ZU_Success;
}

}  // namespace

// Each item is a type byte, a 32-bit size and a body that starts with the item's ID. Errors do not
// undo the items read before: these stay with the slot, and PrepareBankInternal releases them when
// the load fails.
ZURESULT CZuBankParser::ProcessHircItems(ZuReadCursor& io_c, CZuUsageSlot* in_pSlot, IZuBankLoadHost& in_host,
                                         ZuLoadBankDataMode in_eMode, const ZuHircItemReaderTable& in_readers) {
  const ZuUInt32 uCount = io_c.U32();
  // Refused before the slot's list grows by the count: each item takes at least its header.
  if (!io_c.CountFits(uCount, kHircSectionHeaderBytes)) return ZU_BankReadError;
  if (uCount == 0) return ZU_Success;
  // Room is made for all items up front, because the item readers add to the slot's list while
  // counting on that space.
  ZURESULT r = in_host.ReserveLoadedItems(in_pSlot, uCount);
  if (r != ZU_Success) return r;
  // One context serves the whole chunk. The per-item fields are set again for each item, while
  // bReinitOutput is left alone, so that a bus read early still has its effect after the loop.
  ZuHircItemContext ctx;
  ctx.pSlot = in_pSlot;
  ctx.pHost = &in_host;
  ctx.eMode = in_eMode;
  for (ZuUInt32 i = 0; i < uCount && r == ZU_Success; ++i) {
    ZUBKSubHircSection section;
    section.eHircType = io_c.U8();
    section.dwSectionSize = io_c.U32();
    if (!io_c.Ok()) {
      r = ZU_BankReadError;
      break;
    }
    const ZuHircItemType* pType = in_readers.Find(section.eHircType);
    if (!pType) {
      r = ReadUnknownItem(io_c, section, in_pSlot);
      // The loop condition looks at r, so any result but ZU_Success ends the loop here.
      continue;
    }
    // Sub moves the chunk past the item at once, so a reader that leaves bytes unread cannot put
    // the next item out of step.
    ZuReadCursor body = io_c.Sub(section.dwSectionSize);
    ctx.eHircType = section.eHircType;
    ctx.pType = pType;
    // Moves the body past the ID; readers that want the item from its start seek back to 0, as
    // WholeItem does.
    ctx.id = body.U32();
    ctx.uOutTable = CZuIndexable::LAST_INDEX;
    ctx.outID = 0;
    // Two separate failures: the chunk is too short for the stated size, or the size is too small
    // to hold the ID.
    if (!io_c.Ok() || !body.Ok()) {
      r = ZU_BankReadError;
      break;
    }
    r = pType->pfnRead(body, ctx);
  }
  // Once for the chunk, after its last item or its failure.
  if (ctx.bReinitOutput) in_host.ReinitOutput();
  // Bytes after the items go with the chunk.
  return r;
}

// The body is a run of blocks, each with a group type, a count and its entries, until the bytes
// are used up. An empty chunk is valid and adds nothing.
ZURESULT CZuBankParser::ProcessStringMappingChunk(ZuUInt32 in_uSize) {
  ZuReadCursor c;
  ZURESULT r = ObtainBody(in_uSize, c);
  if (r != ZU_Success) return r;
  BodyHold hold(m_reader);
  while (c.Ok() && !c.AtEnd()) {
    c.U32();  // the group type is not used
    const ZuUInt32 uNumEntries = c.U32();
    if (!c.CountFits(uNumEntries, kStidEntryBytes)) return ZU_BankReadError;
    for (ZuUInt32 i = 0; i < uNumEntries; ++i) {
      const ZuBankID bankID = c.U32();
      const ZuUInt32 uLen = c.U8();
      // Points into the chunk and has no terminator, so the length must go along with it. The
      // pointer is taken before Skip proves that the bytes are there and used only after.
      const char* pszName = reinterpret_cast<const char*>(c.Current());
      if (!c.Skip(uLen)) return ZU_BankReadError;
      r = m_host.AddBankFileName(bankID, pszName, uLen);
      if (r != ZU_Success) return r;
    }
  }
  return c.Ok() ? ZU_Success : ZU_BankReadError;
}

ZURESULT CZuBankParser::ProcessGlobalSettingsChunk(ZuUInt32 in_uSize) {
  ZuReadCursor c;
  ZURESULT r = ObtainBody(in_uSize, c);
  if (r != ZU_Success) return r;
  BodyHold hold(m_reader);
  return ApplyGlobalSettings(c);
}

ZURESULT CZuBankParser::ApplyGlobalSettings(ZuReadCursor& io_body) {
  // Checked whole first, so a bad chunk changes nothing; then applied in one hold of the lock.
  ZuReadCursor check = io_body;
  // Runs on a copy of the cursor, which leaves io_body at the start for the second walk.
  const ZURESULT r = WalkGlobalSettings(check, false);
  if (r != ZU_Success) return r;
  CZuFunctionCritical lock;
  return WalkGlobalSettings(io_body, true);
}

// The chunk has no curve count: it holds one record for each X and Y pair, X outermost, so
// changing either limit changes the layout expected. Curves are set as they are read, and those
// before a bad record stay set.
ZURESULT CZuBankParser::ProcessEnvSettingsChunk(ZuUInt32 in_uSize) {
  if (in_uSize == 0) return ZU_BankReadError;
  ZuReadCursor c;
  ZURESULT r = ObtainBody(in_uSize, c);
  if (r != ZU_Success) return r;
  BodyHold hold(m_reader);
  for (int x = 0; x < CZuEnvironmentsMgr::MAX_CURVE_X_TYPES; ++x) {
    for (int y = 0; y < CZuEnvironmentsMgr::MAX_CURVE_Y_TYPES; ++y) {
      const bool bEnabled = c.U8() != 0;
      const ZuCurveScaling eScaling = (ZuCurveScaling)c.U8();
      const ZuUInt32 uNumPoints = c.U16();
      if (!c.CountFits(uNumPoints, kGraphPointBytes)) return ZU_BankReadError;
      PointArray<ZuRTPCGraphPoint> points;
      r = points.Read(c, uNumPoints);
      if (r != ZU_Success) return r;
      // Comes after the points are read, so without a manager the records are still checked and
      // the cursor stays in step.
      if (!g_pEnvironmentMgr) continue;
      const CZuEnvironmentsMgr::eCurveXType eX = (CZuEnvironmentsMgr::eCurveXType)x;
      const CZuEnvironmentsMgr::eCurveYType eY = (CZuEnvironmentsMgr::eCurveYType)y;
      g_pEnvironmentMgr->SetCurveEnabled(eX, eY, bEnabled);
      // A curve of no points keeps only its flag.
      if (!uNumPoints) continue;
      r = g_pEnvironmentMgr->SetObsOccCurve(eX, eY, uNumPoints, points.Get(), eScaling);
      if (r != ZU_Success) return r;
    }
  }
  return ZU_Success;
}

ZURESULT CZuBankParser::ProcessCustomPlatformChunk(ZuUInt32 in_uSize) {
  // No chunk body and an empty name both mean that the platform name is left as it is; a name
  // without a terminator is an error.
  if (in_uSize == 0) return ZU_Success;
  ZuReadCursor c;
  ZURESULT r = ObtainBody(in_uSize, c);
  if (r != ZU_Success) return r;
  BodyHold hold(m_reader);
  const char* pszName = nullptr;
  ZuUInt32 uLen = 0;
  if (!c.CString(pszName, uLen)) return ZU_BankReadError;
  if (uLen == 0) return ZU_Success;
  return ZU::SoundEngine::SetCustomPlatformName(pszName);
}

// A record is a plug-in ID and a terminated library name. Plug-ins known already are passed over,
// so loading the same bank again does not register them twice.
ZURESULT CZuBankParser::ProcessPluginChunk(ZuUInt32 in_uSize) {
  ZuReadCursor c;
  ZURESULT r = ObtainBody(in_uSize, c);
  if (r != ZU_Success) return r;
  BodyHold hold(m_reader);
  const ZuUInt32 uCount = c.U32();
  if (!c.CountFits(uCount, kPluginRecordBytes)) return ZU_BankReadError;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    const ZuPluginID pluginID = c.U32();
    const char* pszName = nullptr;
    ZuUInt32 uLen = 0;
    if (!c.CString(pszName, uLen)) return ZU_BankReadError;
    bool bRegistered;
    {
      // Another thread's registration may grow the registry's lists meanwhile.
      CZuFunctionCritical lock;
      // An ID can belong to an effect or to a codec, so both are asked. The lock ends with this
      // block and is not held by this method while the library is registered.
      bRegistered = CZuEffectsMgr::GetEffectTypeRecord(pluginID) || CZuEffectsMgr::GetCodecDescriptor(pluginID);
    }
    if (bRegistered) continue;
    // A name from a bank becomes a path only when it cannot leave the plug-in folder.
    if (!ZU::SoundEngine::IsPlainLibraryName(pszName)) continue;
    // The result is not looked at: a library that cannot be registered does not fail the bank
    // load.
    ZU::SoundEngine::RegisterPluginDLL(pszName, nullptr);
  }
  return ZU_Success;
}

// Reads the 14 fixed bytes (4 + 1 + 4 + 4 + 1) and, for source plug-ins, a sized parameter block.
// The block is not copied: m_pParam points into the cursor's bytes, so whoever keeps it past them
// needs a copy.
ZURESULT CZuBankParser::LoadSource(ZuReadCursor& io_c, ZuBankSourceData& out_source) {
  out_source = ZuBankSourceData();
  const ZuPluginID pluginID = io_c.U32();
  const ZuUInt8 uStreamType = io_c.U8();
  const ZuUInt32 sourceID = io_c.U32();
  const ZuUInt32 uInMemorySize = io_c.U32();
  const ZuUInt8 uFlags = io_c.U8();
  if (!io_c.Ok()) return ZU_BankReadError;

  out_source.m_PluginID = pluginID;
  ZuMediaInformation& info = out_source.m_MediaInfo;
  info.sourceID = sourceID;
  info.uFileID = sourceID;
  info.uInMemoryMediaSize = uInMemorySize;
  // Bit 0 is the language flag and bit 3 the non-cachable one, so 0x09 sets both; the other bits
  // are ignored.
  info.bIsLanguageSpecific = (uFlags & 0x01) != 0;
  info.bNonCachable = (uFlags & 0x08) != 0;
  // Prefetched media have type SrcTypeFile like streamed ones, and this flag tells them apart:
  // MediaNeedsLoad loads the in-memory part of the former and nothing for the latter.
  info.bPrefetch = uStreamType == SourceType_PrefetchStreaming;
  info.Type = SrcTypeNone;

  // The type bits of the plug-in ID decide what follows. Only codecs have a memory or file type;
  // none and source plug-ins keep SrcTypeNone.
  switch (pluginID & ZuPluginTypeMask) {
    case ZuPluginTypeNone:
      return ZU_Success;
    case ZuPluginTypeCodec:
      if (uStreamType == SourceType_Data) {
        info.Type = SrcTypeMemory;
      } else if (uStreamType == SourceType_PrefetchStreaming || uStreamType == SourceType_Streaming) {
        info.Type = SrcTypeFile;
      } else {
        return ZU_BankReadError;
      }
      return ZU_Success;
    case ZuPluginTypeSource: {
      const ZuUInt32 uParamSize = io_c.U32();
      const ZuUInt8* pParam = io_c.Current();
      if (!io_c.Skip(uParamSize)) return ZU_BankReadError;
      // Null when the size is 0, as the current position would then point at whatever follows the
      // record.
      out_source.m_pParam = uParamSize ? pParam : nullptr;
      out_source.m_uSize = uParamSize;
      return ZU_Success;
    }
    default:
      return ZU_BankReadError;
  }
}

// The pointer and the size move together, and only on success: a 14-byte codec record out of 40
// bytes leaves 26. After a failure both are unchanged.
ZURESULT CZuBankParser::LoadSource(const ZuUInt8*& io_pData, ZuUInt32& io_uDataSize, ZuBankSourceData& out_source) {
  ZuReadCursor c(io_pData, io_uDataSize);
  const ZURESULT r = LoadSource(c, out_source);
  if (r != ZU_Success) return r;
  io_pData += c.Position();
  io_uDataSize -= c.Position();
  return ZU_Success;
}

// Reads the header at fixed offsets, without a reader: 8 bytes of tag and size, the version at 8,
// the bank ID at 12, the alignment at 20 and the type at 28. The bank ID is set before the
// alignment test, so it is filled in even when ZU_DataAlignmentError is returned.
ZURESULT CZuBankParser::GetBankInfoFromPtr(const void* in_pData, ZuUInt32 in_uSize, bool in_bCheckAlignment,
                                           ZuBankID& out_bankID, ZuBankType& out_bankType) {
  out_bankID = 0;
  out_bankType = ZuBankType_User;
  if (!in_pData || in_uSize < kMinInMemoryBankBytes) return ZU_InvalidParameter;
  ZuReadCursor c(in_pData, in_uSize);
  c.Seek(8);
  ZuUInt32 uVersion = c.U32();
  ZuBankID bankID = c.U32();
  c.Seek(20);
  ZuUInt32 uAlignment = c.U16();
  if (ZU::g_uAltValues[0] != 0) {
    uVersion ^= ZU::g_uAltValues[0];
    bankID ^= ZU::g_uAltValues[1];
    uAlignment ^= ZU::g_uAltValues[3] & 0xFFFF;
  }
  out_bankID = bankID;
  if (in_bCheckAlignment) {
    const uintptr_t uAddress = (uintptr_t)in_pData;
    if (uVersion >= kFirstVersionWithAlignment) {
      // With alignment 16, an address ending in 0x30 passes and one ending in 0x38 leaves 8 and is
      // refused. The power-of-two test comes first, so the modulo never sees zero.
      if (!IsPowerOfTwo(uAlignment) || uAddress % uAlignment) return ZU_DataAlignmentError;
    } else if (uAddress % kDefaultDataAlignment) {
      return ZU_DataAlignmentError;
    }
  }
  // Banks from before the type field keep ZuBankType_User, set at the top.
  if (uVersion >= kFirstVersionWithBankType) {
    c.Seek(28);
    out_bankType = c.U32();
  }
  return ZU_Success;
}
