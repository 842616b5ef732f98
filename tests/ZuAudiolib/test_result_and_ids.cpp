#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

using ZU::SoundEngine::GetBankIDFromString;
using ZU::SoundEngine::GetIDFromString;

TEST(NameHash, KnownVectors) {
  struct Case {
    const char* name;
    ZuUInt32 id;
  } cases[] = {
      {"", 2166136261u},
      {"System", 0xE611314Au},
      {"system", 0xE611314Au},
      {"abc", 0x439C2F4Bu},
      {"ABC", 0x439C2F4Bu},
      {"aBc", 0x439C2F4Bu},
  };
  for (const Case& c : cases) EXPECT_EQ(c.id, GetIDFromString(c.name)) << '"' << c.name << '"';
  EXPECT_EQ(0u, GetIDFromString(nullptr));
}

TEST(NameHash, HighBytesAreNotFoldedAndHashAsUnsigned) {
  // FNV-1 of the single byte 0xC4, computed by hand: (2166136261 * 16777619) ^ 0xC4.
  const ZuUInt32 expected = (2166136261u * 16777619u) ^ 0xC4u;
  EXPECT_EQ(expected, GetIDFromString("\xC4"));
  // 0xE4 is not 0xC4 + 32 folded: only ASCII capitals fold.
  EXPECT_NE(GetIDFromString("\xC4"), GetIDFromString("\xE4"));
  // Characters just outside 'A'..'Z' stay as they are.
  EXPECT_NE(GetIDFromString("@"), GetIDFromString("`"));
  EXPECT_NE(GetIDFromString("["), GetIDFromString("{"));
}

TEST(BankId, ExtensionRule) {
  EXPECT_EQ(GetIDFromString("Init"), GetBankIDFromString("Init.bnk"));
  EXPECT_EQ(GetIDFromString("Init"), GetBankIDFromString("Init"));
  EXPECT_EQ(GetIDFromString("a.b"), GetBankIDFromString("a.b.c"));  // cut at the last dot
  EXPECT_EQ(GetIDFromString(""), GetBankIDFromString(".bnk"));
  EXPECT_EQ(0u, GetBankIDFromString(nullptr));
}

TEST(BankId, LongNamesAreCutTo259Characters) {
  std::string longName(300, 'x');
  EXPECT_EQ(GetIDFromString(std::string(259, 'x').c_str()), GetBankIDFromString(longName.c_str()));
  // The extension rule applies to what is left after the cut: a dot past 259 is not seen.
  std::string dotted = std::string(258, 'y') + "." + std::string(40, 'z') + ".bnk";
  EXPECT_EQ(GetIDFromString(std::string(258, 'y').c_str()), GetBankIDFromString(dotted.c_str()));
  std::string lateDot = std::string(270, 'y') + ".bnk";
  EXPECT_EQ(GetIDFromString(std::string(259, 'y').c_str()), GetBankIDFromString(lateDot.c_str()));
}

TEST(ResultNames, TableFollowsTheCodes) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {ZU_NotImplemented, "ZU_NotImplemented"}, {ZU_Success, "Unknown Error"},
      {ZU_Fail, "ZU_Fail"},                     {6, "Unknown Error"},
      {ZU_InsufficientMemory, "ZU_InsufficientMemory"},
      {ZU_CommandTooLarge, "ZU_CommandTooLarge"},
      {70, "Unknown Error"},                    {ZU_InvalidState, "ZU_InvalidState"},
      {110, "Unknown Error"},                   {-1, "Unknown Error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.name, ZuGetResultName(c.code)) << c.code;

  // Every named entry is "ZU_" + the enumerator's name: 77 named codes in all (78 enumerators less
  // ZU_Success).
  int named = 0;
  for (int i = 0; i < ZU_RESULT_NAME_COUNT; ++i)
    if (strncmp(g_aZuResultNames[i], "ZU_", 3) == 0) ++named;
  EXPECT_EQ(77, named);
}
