// Walks a bank through the bank reader: the header and its version rules, then the chunk loop in
// one of four load modes. Every chunk body (but DATA, which is the media) is obtained whole and read
// through ZuReadCursor; each count, size and offset is checked against the bytes it addresses before
// anything is allocated for it. What a chunk hands to the bank's usage slot and the media table goes
// through IZuBankLoadHost, which the bank manager implements.
#pragma once

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuBankReader;
class CZuUsageSlot;

enum ZuLoadBankDataMode {
  ZuLoadBankDataMode_OneBlock = 0,
  ZuLoadBankDataMode_MediaAndStructure = 1,
  ZuLoadBankDataMode_Structure = 2,
  ZuLoadBankDataMode_Media = 3,
};

// What the chunk loop asks of the bank manager, the usage slot and the media table.
class IZuBankLoadHost {
 public:
  virtual ~IZuBankLoadHost() {}

  // "DIDX" is skipped when the slot has already registered media.
  virtual bool HasRegisteredMedia(CZuUsageSlot* in_pSlot) = 0;
  // The index as read: an array from ZU::MemoryMgr::Malloc(ZuMemID_Object, ...) (null when the count
  // is 0) that the slot owns from here on (m_paLoadedMedia, m_uIndexSize, m_bWasIndexAllocated).
  virtual void SetMediaIndex(CZuUsageSlot* in_pSlot, ZuBank::MediaHeader* in_paIndex, ZuUInt32 in_uCount) = 0;
  virtual void GetMediaIndex(CZuUsageSlot* in_pSlot, const ZuBank::MediaHeader*& out_paIndex,
                             ZuUInt32& out_uCount) = 0;
  // "DATA": the slot's alignment (m_uAlignment), and in OneBlock mode its data block (m_pData,
  // m_uLoadedDataSize): in place in the bank's memory (in_bOwned false) or from
  // ZU::MemoryMgr::Malign(ZuMemID_Media | ZuMemType_Media, size, alignment) (in_bOwned true, freed
  // by the slot). A null block of size 0 is an empty DATA chunk.
  virtual void SetDataBlock(CZuUsageSlot* in_pSlot, ZuUInt8* in_pData, ZuUInt32 in_uSize, ZuUInt32 in_uAlignment,
                            bool in_bOwned) = 0;
  // Registers the slot's index entries in the media table (OneBlock).
  virtual ZURESULT LoadMedia(CZuUsageSlot* in_pSlot) = 0;
  // Copies the media out of the "DATA" body the reader is positioned at, reading exactly
  // in_uChunkSize bytes through the reader (MediaAndStructure and Media). The index has been checked
  // against the chunk: every entry lies inside it, in increasing offset order.
  virtual ZURESULT PrepareMedia(CZuUsageSlot* in_pSlot, ZuUInt32 in_uChunkSize, bool in_bDecode) = 0;
  // "STID": a bank's file name (in_pszName of in_uLen bytes, not terminated, without ".bnk"); a name
  // for an ID already known is ignored with ZU_Success.
  virtual ZURESULT AddBankFileName(ZuBankID in_bankID, const char* in_pszName, ZuUInt32 in_uLen) = 0;
  // "HIRC": room for in_uCount more objects in the slot's list, so that appending them cannot fail.
  // ZU_InsufficientMemory when the list cannot grow.
  virtual ZURESULT ReserveLoadedItems(CZuUsageSlot* in_pSlot, ZuUInt32 in_uCount) = 0;
  // After a "HIRC" chunk whose buses asked for it: the output is set up again, once.
  virtual void ReinitOutput() = 0;
};

namespace ZuBank {
// The header of one hierarchy item: its type and the size of the body that follows.
struct ZUBKSubHircSection {
  ZuUInt8 eHircType;
  ZuUInt32 dwSectionSize;
};
}  // namespace ZuBank

struct ZuHircItemType;

// One hierarchy item, as handed to the reader of its type. One context serves a whole chunk.
struct ZuHircItemContext {
  CZuUsageSlot* pSlot = nullptr;
  IZuBankLoadHost* pHost = nullptr;
  ZuLoadBankDataMode eMode = ZuLoadBankDataMode_OneBlock;
  ZuUInt8 eHircType = 0;
  ZuUniqueID id = 0;                      // the body's leading u32
  const ZuHircItemType* pType = nullptr;  // the item type's row
  // Filled by the reader: the table and ID of the object the slot now holds.
  ZuUInt32 uOutTable = CZuIndexable::LAST_INDEX;
  ZuUniqueID outID = 0;
  // Set by a reader (buses) that needs the output set up again once the chunk is read.
  bool bReinitOutput = false;
};

// Reads one item body (the cursor spans exactly the body, positioned after the leading ID). A
// failure fails the load; the reader must not keep the cursor's bytes beyond the call.
typedef ZURESULT (*ZuHircItemReader)(ZuReadCursor& io_body, ZuHircItemContext& io_ctx);

// One row of the item-type table: the reader (CZuBankMgr::StdBankRead, ReadSourceParent,
// ReadAction, ReadBus, or one of its own) and, for the bank manager's readers, the index table the
// objects live in, how an object is made and how a body is read into it.
struct ZuHircItemType {
  ZuHircItemReader pfnRead = nullptr;
  CZuIndexable::ZuIndexableType eTable = CZuIndexable::LAST_INDEX;
  // A new object for the body (from its ID; the ID is not set): ZU_Success, ZU_BankReadError when
  // the body is too short for what creation reads, ZU_InsufficientMemory when there is no memory or
  // no class for it.
  ZURESULT (*pfnCreate)(ZuReadCursor in_body, CZuIndexable*& out_pObj) = nullptr;
  // Reads the whole body, from its ID, into an object pfnCreate made; in_bPartialOnly re-reads an
  // existing object's bank-specific part (sources) for in_pSlot.
  ZURESULT (*pfnSetInitialValues)(CZuIndexable& io_obj, ZuReadCursor in_body, CZuUsageSlot* in_pSlot,
                                  bool in_bPartialOnly) = nullptr;
};

// The item types a bank can hold, one row per type code; a code without a row goes to the external
// bank handler, or is skipped by its size. Filled once at start-up by the classes that read items.
class ZuHircItemReaderTable {
 public:
  ZuHircItemReaderTable() { Clear(); }
  void Register(ZuUInt8 in_eType, const ZuHircItemType& in_row) { m_rows[in_eType] = in_row; }
  // A row that has only a reader of its own.
  void Set(ZuUInt8 in_eType, ZuHircItemReader in_pfnReader) {
    ZuHircItemType row;
    row.pfnRead = in_pfnReader;
    Register(in_eType, row);
  }
  // Null for a type without a row.
  const ZuHircItemType* Find(ZuUInt8 in_eType) const {
    return m_rows[in_eType].pfnRead ? &m_rows[in_eType] : nullptr;
  }
  void Clear() {
    for (ZuUInt32 i = 0; i < 256; ++i) m_rows[i] = ZuHircItemType();
  }

 private:
  ZuHircItemType m_rows[256];
};

// The library's item types (see ZuRegisterHircItemReaders).
extern ZuHircItemReaderTable g_hircItemReaders;

// Reads an item of a type without a row, the cursor spanning what the chunk holds of the body (from
// its ID). io_uIndexType (preset to LAST_INDEX) and io_ID (preset to 0) name the object made.
// ZU_Success when it read the item (it adds the object to the slot itself), ZU_PartialSuccess when
// the type is not its own either, anything else fails the load.
typedef ZURESULT (*ZuExternalBankHandlerCallback)(const ZuBank::ZUBKSubHircSection& in_section, ZuReadCursor& io_body,
                                                  CZuUsageSlot* in_pSlot, ZuUInt32& io_uIndexType, ZuUniqueID& io_ID);
extern ZuExternalBankHandlerCallback g_pExternalBankHandlerCallback;

namespace ZU {
namespace SoundEngine {
// Installs the single handler (null removes it).
void AddExternalBankHandler(ZuExternalBankHandlerCallback in_pfnHandler);
}  // namespace SoundEngine
}  // namespace ZU

class CZuBankParser {
 public:
  CZuBankParser(CZuBankReader& in_reader, IZuBankLoadHost& in_host,
                const ZuHircItemReaderTable& in_readers = g_hircItemReaders);

  // The header, then every chunk; the reader's file is closed in every case. in_bInPlace: the
  // reader walks a bank in memory that the slot uses where it lies.
  ZURESULT LoadBank(CZuUsageSlot* in_pSlot, ZuLoadBankDataMode in_eMode, bool in_bInPlace, bool in_bDecode);

  // The first chunk: ZU_Success, ZU_InvalidFile, ZU_InvalidBankType, ZU_BankReadError or
  // ZU_WrongBankVersion; out_bCompatibility: only "DIDX" and "DATA" may follow.
  ZURESULT ProcessBankHeader(ZuBank::ZuBankHeader& out_header, bool& out_bCompatibility);
  const ZuBank::ZuBankHeader& Header() const { return m_header; }

  // The item loop: every item goes to its type's reader, or to the external handler, or is skipped.
  // Stops at the first result other than ZU_Success, which is the chunk's.
  ZURESULT ProcessHircChunk(CZuUsageSlot* in_pSlot, ZuUInt32 in_uSize);
  // The same over a chunk body already in memory.
  static ZURESULT ProcessHircItems(ZuReadCursor& io_chunk, CZuUsageSlot* in_pSlot, IZuBankLoadHost& in_host,
                                   ZuLoadBankDataMode in_eMode, const ZuHircItemReaderTable& in_readers);
  ZURESULT ProcessStringMappingChunk(ZuUInt32 in_uSize);
  ZURESULT ProcessGlobalSettingsChunk(ZuUInt32 in_uSize);
  ZURESULT ProcessEnvSettingsChunk(ZuUInt32 in_uSize);
  ZURESULT ProcessCustomPlatformChunk(ZuUInt32 in_uSize);
  ZURESULT ProcessPluginChunk(ZuUInt32 in_uSize);
  ZURESULT LoadMediaIndex(CZuUsageSlot* in_pSlot, ZuUInt32 in_uSize);
  ZURESULT ProcessDataChunk(ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot);

  // One bank source record; the pointer and size move past it. ZU_BankReadError for a record that
  // does not fit or names an unknown plug-in or stream type.
  static ZURESULT LoadSource(const ZuUInt8*& io_pData, ZuUInt32& io_uDataSize, ZuBankSourceData& out_source);
  static ZURESULT LoadSource(ZuReadCursor& io_cursor, ZuBankSourceData& out_source);

  // Checks on a bank handed over in memory before it is queued.
  static ZURESULT GetBankInfoFromPtr(const void* in_pData, ZuUInt32 in_uSize, bool in_bCheckAlignment,
                                     ZuBankID& out_bankID, ZuBankType& out_bankType);

 private:
  ZURESULT ChunkLoop(CZuUsageSlot* in_pSlot);
  ZURESULT SkipChunk(ZuUInt32 in_uSize);
  // The next in_uSize bytes whole (ReleaseData after use), or the failure: ZU_InvalidFile when the
  // bank ends first, ZU_InsufficientMemory when the copy cannot be made.
  ZURESULT ObtainBody(ZuUInt32 in_uSize, ZuReadCursor& out_cursor);
  ZURESULT CheckIndexAgainstData(CZuUsageSlot* in_pSlot, ZuUInt32 in_uDataSize);
  ZURESULT ApplyGlobalSettings(ZuReadCursor& io_body);

  CZuBankReader& m_reader;
  IZuBankLoadHost& m_host;
  const ZuHircItemReaderTable& m_readers;
  ZuBank::ZuBankHeader m_header;
  ZuLoadBankDataMode m_eMode;
  bool m_bInPlace;
  bool m_bDecode;
  bool m_bCompatibility;
  // A slot takes one index and one data block; later "DIDX" and "DATA" chunks are skipped.
  bool m_bIndexRead;
  bool m_bDataRead;
};
