// Stand-ins for item types whose classes come later, registered beside the library's own: a source
// object (type 2) read through the source-parent reader, and an external handler that takes type
// 200 and passes on others.
#pragma once

#include <vector>

#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"

namespace ZuTest {

// After its ID: 0xDD answers ZU_DuplicateUniqueID, 0xEE ZU_Fail, else a source record is read.
class TestSourceNode : public CZuIndexableObj<CZuIndexable::AudioNode> {
 public:
  static TestSourceNode* Create() { return ZuNewIndexable<TestSourceNode>(); }
  std::vector<bool> partialReads;
};
inline ZURESULT ReadTestSource(CZuIndexable& io_obj, ZuReadCursor in_body, CZuUsageSlot*, bool in_bPartial) {
  static_cast<TestSourceNode&>(io_obj).partialReads.push_back(in_bPartial);
  in_body.Skip(4);
  ZuReadCursor peek = in_body;
  const ZuUInt8 u = peek.U8();
  if (u == 0xDD) return ZU_DuplicateUniqueID;
  if (u == 0xEE) return ZU_Fail;
  ZuBankSourceData source;
  return CZuBankParser::LoadSource(in_body, source);
}

const ZuUInt8 kHandledType = 200;

inline ZURESULT TestExternalHandler(const ZuBank::ZUBKSubHircSection& in_section, ZuReadCursor& io_body,
                                    CZuUsageSlot*, ZuUInt32&, ZuUniqueID& io_ID) {
  if (in_section.eHircType != kHandledType) return ZU_PartialSuccess;
  io_ID = io_body.U32();
  return io_body.Ok() ? ZU_Success : ZU_BankReadError;
}

// The library's types and the stand-ins.
inline void RegisterHircStandIns(ZuHircItemReaderTable& io_readers) {
  io_readers.Register(ZuBank::HIRCType_Sound, {CZuBankMgr::ReadSourceParent, CZuIndexable::AudioNode,
                                               ZuHircCreate<TestSourceNode>, ReadTestSource});
}

}  // namespace ZuTest
