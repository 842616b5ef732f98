/*
 * Checks ZuReadCursor, which walks a byte span and decodes little-endian numbers, variable-length
 * integers, strings and sub-spans. A read that doesn't fit returns zero or null and puts the
 * cursor in a failed state that it never leaves. For that reason the tests start a new cursor for
 * each separate failure, since an earlier one would hide the next.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "ZU/SoundEngine/Common/ZuReadCursor.h"

TEST(ReadCursor, LittleEndianFieldsAtAnyAlignment) {
  const ZuUInt8 bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                           0x00, 0x00, 0x80, 0x3F, 0xFF, 0xFE};
  ZuReadCursor c(bytes, sizeof(bytes));
  EXPECT_EQ(c.U8(), 0xAA);  // the rest starts at an odd address
  EXPECT_EQ(c.U16(), 0x0201);
  EXPECT_EQ(c.U32(), 0x06050403u);
  EXPECT_EQ(c.U16(), 0x0807);
  EXPECT_EQ(c.U8(), 0x09);
  // The bytes 00 00 80 3F make 0x3F800000, which is 1.0f.
  EXPECT_EQ(c.F32(), 1.0f);
  EXPECT_EQ(c.I16(), static_cast<ZuInt16>(0xFEFF));
  EXPECT_TRUE(c.Ok());
  EXPECT_TRUE(c.AtEnd());
}

TEST(ReadCursor, ShortReadFailsForGoodAndYieldsZero) {
  const ZuUInt8 bytes[] = {1, 2, 3};
  ZuReadCursor c(bytes, sizeof(bytes));
  EXPECT_EQ(c.U32(), 0u);
  EXPECT_TRUE(c.Failed());
  EXPECT_EQ(c.Position(), 0u);
  EXPECT_EQ(c.U8(), 0u);  // sticky: even a read that would fit fails now
  ZuReadCursor d(bytes, sizeof(bytes));
  EXPECT_FALSE(d.Skip(4));
  ZuReadCursor e(bytes, sizeof(bytes));
  ZuUInt8 out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(e.ReadBytes(out, 4));
  // A failed copy still writes to the buffer: the 9 placed there before has become 0.
  EXPECT_EQ(out[0], 0);
  ZuReadCursor empty(nullptr, 100);
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.U8(), 0u);
  EXPECT_TRUE(empty.Failed());
}

// Each byte carries seven bits, highest group first, and a set top bit means that another byte
// follows: 0x81 0x05 is 1 * 128 + 5 = 133.
TEST(ReadCursor, VarIntTable) {
  struct Case {
    std::vector<ZuUInt8> bytes;
    bool ok;
    ZuUInt32 value;
    ZuUInt32 consumed;
  } cases[] = {
      {{0x05}, true, 5, 1},
      {{0x81, 0x05}, true, 133, 2},
      {{0x81, 0x48}, true, 200, 2},
      {{0x7F}, true, 127, 1},
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFFu, 5},
      {{0x90, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},  // 2^32: above 32 bits
      {{0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, false, 0, 0},  // six bytes
      {{0x81}, false, 0, 0},  // runs off the end
  };
  for (const Case& k : cases) {
    ZuReadCursor c(k.bytes.data(), static_cast<ZuUInt32>(k.bytes.size()));
    ZuUInt32 v = c.VarU32();
    EXPECT_EQ(c.Ok(), k.ok);
    EXPECT_EQ(v, k.value);
    // The position after a failed read is left open here, so the zeros in the failing rows are not
    // compared.
    if (k.ok) {
      EXPECT_EQ(c.Position(), k.consumed);
    }
  }
}

TEST(ReadCursor, SubCursorsStringsAndCounts) {
  const char bytes[] = "abc\0de";  // 7 bytes with the final terminator
  ZuReadCursor c(bytes, 6);        // "abc\0de" without the last terminator
  ZuReadCursor sub = c.Sub(4);
  const char* s = nullptr;
  ZuUInt32 len = 0;
  EXPECT_TRUE(sub.CString(s, len));
  EXPECT_EQ(len, 3u);
  EXPECT_STREQ(s, "abc");
  EXPECT_TRUE(sub.AtEnd());
  EXPECT_FALSE(c.CString(s, len));  // "de" is not terminated inside the span
  EXPECT_EQ(s, nullptr);

  ZuReadCursor d(bytes, 6);
  // Three items of two bytes fill the six exactly; four need eight, and asking for them fails the
  // cursor itself.
  EXPECT_TRUE(d.CountFits(3, 2));
  EXPECT_FALSE(d.CountFits(4, 2));
  EXPECT_TRUE(d.Failed());
  ZuReadCursor e(bytes, 6);
  // Asking for more than is left fails both the parent and the cursor it returns.
  ZuReadCursor bad = e.Sub(7);
  EXPECT_TRUE(bad.Failed());
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ(bad.U8(), 0u);
}

TEST(ReadCursor, FloatsKeepTheirBits) {
  const ZuUInt8 nan[] = {0x01, 0x00, 0xC0, 0x7F, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F};
  ZuReadCursor c(nan, sizeof(nan));
  EXPECT_TRUE(isnan(c.F32()));
  EXPECT_TRUE(isinf(c.F64()));
  EXPECT_TRUE(c.Ok());
}
