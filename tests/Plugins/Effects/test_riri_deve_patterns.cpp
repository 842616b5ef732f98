// The RiriDeve's early-reflection patterns: the form every pattern must keep (counts, first and last
// times, ascending times on whole samples at 48 kHz, gains in range), the fixed taps digit for digit
// and the end entry. The table is compiled here in its own unit.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>

#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveERPatterns.h"
// The effect's unit holds the linked table; this unit compiles its own copy, under another name, to
// reach the tap lists by their names.
#define g_ERPatternsList g_ERPatternsListCopy
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveERPatterns.inc"

namespace {

using ZuRiriDeve::ERPatternInfo;
using ZuRiriDeve::g_ERPatternsList;
using ZuRiriDeve::TapInfo;

// What one side of a pattern must look like: its tap count and the times of its outer taps in
// milliseconds.
struct SideForm {
  ZuUInt32 uTaps;
  double fFirstMs;  // to three decimals
  double fLastMs;
};

// Expected name and form of one table entry.
struct PatternForm {
  const char* szName;
  SideForm left;
  SideForm right;
};

// The index is the pattern number, so the order must match the table: 9 is the Cathedral and 23
// the Large Room. A first time of 0.021 ms is one sample at 48 kHz (1 / 48 = 0.0208).
const PatternForm kForms[31] = {
    {"Bright Chamber", {63, 0.021, 95.604}, {63, 0.021, 96.729}},
    {"Dark Chamber", {31, 0.021, 99.875}, {31, 0.021, 99.896}},
    {"Concrete Venue 1", {47, 0.021, 99.042}, {50, 0.021, 99.042}},
    {"Concrete Venue 2", {47, 0.021, 99.042}, {48, 0.021, 99.042}},
    {"Night Club", {64, 22.750, 89.500}, {64, 22.750, 93.812}},
    {"Warehouse", {44, 0.021, 97.354}, {47, 0.021, 99.979}},
    {"Small Church", {63, 43.333, 142.708}, {64, 54.542, 142.896}},
    {"Medium Church", {59, 50.083, 150.000}, {61, 63.062, 149.417}},
    {"Large Church", {48, 63.188, 161.562}, {50, 79.583, 162.833}},
    {"Cathedral", {8, 65.896, 153.708}, {9, 138.271, 164.688}},
    {"Short Dark Hall", {64, 0.021, 67.583}, {64, 0.021, 58.688}},
    {"Long Dark Hall", {39, 0.021, 98.688}, {38, 0.021, 98.688}},
    {"Bright Hall", {38, 11.958, 110.250}, {37, 13.458, 111.708}},
    {"Small Hall", {44, 0.021, 40.146}, {49, 0.021, 42.604}},
    {"Medium Hall", {64, 0.021, 90.979}, {64, 0.021, 99.958}},
    {"Large Hall", {32, 30.854, 124.042}, {34, 29.354, 121.083}},
    {"Lecture Hall", {38, 0.021, 98.688}, {38, 0.021, 98.688}},
    {"Recital Hall", {34, 11.312, 104.333}, {38, 12.812, 105.833}},
    {"Small Plate", {64, 3.917, 40.292}, {64, 3.688, 37.646}},
    {"Medium Plate", {64, 3.917, 40.292}, {64, 3.688, 37.646}},
    {"Large Plate", {64, 3.917, 39.062}, {64, 3.688, 39.688}},
    {"Vocal Plate", {56, 7.396, 103.000}, {59, 8.896, 105.958}},
    {"Small Room", {64, 11.583, 70.188}, {64, 11.583, 82.979}},
    {"Large Room", {63, 27.750, 124.479}, {63, 27.750, 125.979}},
    {"Bathroom", {59, 0.021, 60.583}, {57, 0.021, 55.729}},
    {"Bedroom", {47, 0.021, 18.229}, {49, 0.021, 18.708}},
    {"Tiled Room", {64, 21.688, 99.417}, {64, 21.688, 94.104}},
    {"Phone Booth", {64, 3.917, 45.312}, {64, 3.917, 45.833}},
    {"Pool", {61, 31.646, 129.188}, {61, 31.646, 125.417}},
    {"Gym", {61, 28.375, 124.833}, {61, 28.375, 124.125}},
    {"Garage", {64, 17.271, 93.604}, {64, 17.271, 97.500}},
};

// The tap lists by their names (the pattern's name without blanks), in table order.
#define ZU_ER_PATTERN(N) {#N, ZuRiriDeve::g_ERP##N##L, ZuRiriDeve::g_ERP##N##R}
// The macro turns one identifier into the text and both list names: BrightChamber gives
// "BrightChamber", g_ERPBrightChamberL and g_ERPBrightChamberR.
struct NamedLists {
  const char* szIdent;
  const TapInfo* pLeft;
  const TapInfo* pRight;
};
// Keeps the addresses of the lists because forms alone cannot tell some of them apart: both sides
// of the Lecture Hall have 38 taps from 0.021 to 98.688 ms, so swapped sides would pass the form
// check.
const NamedLists kLists[31] = {
    ZU_ER_PATTERN(BrightChamber), ZU_ER_PATTERN(DarkChamber),   ZU_ER_PATTERN(ConcreteVenue1),
    ZU_ER_PATTERN(ConcreteVenue2), ZU_ER_PATTERN(NightClub),    ZU_ER_PATTERN(Warehouse),
    ZU_ER_PATTERN(SmallChurch),   ZU_ER_PATTERN(MediumChurch),  ZU_ER_PATTERN(LargeChurch),
    ZU_ER_PATTERN(Cathedral),     ZU_ER_PATTERN(ShortDarkHall), ZU_ER_PATTERN(LongDarkHall),
    ZU_ER_PATTERN(BrightHall),    ZU_ER_PATTERN(SmallHall),     ZU_ER_PATTERN(MediumHall),
    ZU_ER_PATTERN(LargeHall),     ZU_ER_PATTERN(LectureHall),   ZU_ER_PATTERN(RecitalHall),
    ZU_ER_PATTERN(SmallPlate),    ZU_ER_PATTERN(MediumPlate),   ZU_ER_PATTERN(LargePlate),
    ZU_ER_PATTERN(VocalPlate),    ZU_ER_PATTERN(SmallRoom),     ZU_ER_PATTERN(LargeRoom),
    ZU_ER_PATTERN(Bathroom),      ZU_ER_PATTERN(Bedroom),       ZU_ER_PATTERN(TiledRoom),
    ZU_ER_PATTERN(PhoneBooth),    ZU_ER_PATTERN(Pool),          ZU_ER_PATTERN(Gym),
    ZU_ER_PATTERN(Garage),
};
#undef ZU_ER_PATTERN

// Taps whose values are fixed, written as they were published (five to seven digits).
const TapInfo kCathedralLeft[8] = {{65.89584f, 0.5937938f}, {67.39584f, 0.6760437f}, {68.89584f, -0.3875403f},
                                   {70.39584f, 0.2214817f}, {71.89584f, -0.1256145f}, {150.7083f, 0.2292744f},
                                   {152.2083f, 0.2636653f}, {153.7083f, -0.1503374f}};
const TapInfo kCathedralRight[9] = {{138.2708f, 0.3724479f}, {139.7708f, 0.4236084f}, {141.2708f, -0.2436689f},
                                    {158.4375f, 0.4264951f}, {159.9375f, 0.4840069f}, {161.4375f, -0.2781035f},
                                    {161.6875f, -0.3861597f}, {163.1875f, -0.4191411f}, {164.6875f, 0.2387908f}};
// Only the first four taps of each side are fixed here. The first three sit on neighbouring
// samples: 27.75, 27.7708 and 27.7917 ms are samples 1332, 1333 and 1334.
const TapInfo kLargeRoomLeft[4] = {{27.75f, 0.388879f}, {27.7708f, 0.121824f}, {27.7917f, 0.0528231f}, {29.25f, 0.620177f}};
const TapInfo kLargeRoomRight[4] = {{27.75f, 0.533201f}, {27.7708f, 0.167838f}, {27.7917f, 0.0728815f}, {30.75f, 0.342798f}};
// Indices into both kForms and the pattern table; they must follow any reordering.
constexpr ZuUInt32 kCathedral = 9;
constexpr ZuUInt32 kLargeRoom = 23;

// Number of leading taps that were given as printed decimals. The Cathedral's counts cover its
// sides completely, the Large Room's only the first four taps, and 0 sends every tap of the other
// patterns to the exact check.
ZuUInt32 FixedPrefix(ZuUInt32 in_uPattern, bool in_bLeft) {
  if (in_uPattern == kCathedral) return in_bLeft ? 8 : 9;
  if (in_uPattern == kLargeRoom) return 4;
  return 0;
}

// There are 48 samples in a millisecond at 48 kHz. The product is taken in double so that float
// rounding does not add to the error: 65.89584 ms gives 3163.0003, hence sample 3163.
long NearestSample(float in_fMs) { return lround(static_cast<double>(in_fMs) * 48.0); }

// One side's form; the fixed taps were printed to five to seven digits, so they sit on their
// sample only to that precision, while every generated time is the float nearest to its sample.
void CheckSide(ZuUInt32 in_uPattern, bool in_bLeft, const TapInfo* in_pTaps, ZuUInt32 in_uCount, const SideForm& in_form) {
  SCOPED_TRACE(std::string(kForms[in_uPattern].szName) + (in_bLeft ? " left" : " right"));
  // These asserts leave only this function, so the caller goes on with the next side. They come
  // first because the code below reads the first and the last tap and would run outside the list
  // on a null pointer or a wrong count.
  ASSERT_NE(nullptr, in_pTaps);
  ASSERT_EQ(in_form.uTaps, in_uCount);
  // The shortest side is the Cathedral's left one with 8 taps; 64 is the largest count in the
  // forms.
  ASSERT_GE(in_uCount, 8u);
  ASSERT_LE(in_uCount, 64u);
  // The table's times are rounded to 1 us, ties up (164.6875 reads 164.688).
  EXPECT_NEAR(in_form.fFirstMs, in_pTaps[0].fTapTime, 0.000501);
  // The tolerance is half a microsecond plus a little slack, because a tie such as 164.6875
  // against 164.688 lies right at the half.
  EXPECT_NEAR(in_form.fLastMs, in_pTaps[in_uCount - 1].fTapTime, 0.000501);
  // Rounding to 1 us moves a time by at most 0.024 samples, so both values must still reach the
  // same sample: 164.688 ms gives 7905.024 and 164.6875 ms gives 7905.
  EXPECT_EQ(lround(in_form.fFirstMs * 48.0), NearestSample(in_pTaps[0].fTapTime));
  EXPECT_EQ(lround(in_form.fLastMs * 48.0), NearestSample(in_pTaps[in_uCount - 1].fTapTime));
  const ZuUInt32 uFixed = FixedPrefix(in_uPattern, in_bLeft);
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    const float t = in_pTaps[i].fTapTime;
    const float g = in_pTaps[i].fTapGain;
    SCOPED_TRACE("tap " + std::to_string(i));
    // Checked before the rounding below, since lround has no defined result for NaN or infinity.
    ASSERT_TRUE(isfinite(t) && isfinite(g));
    // The Cathedral comes close to both limits, with gains of -0.4191411 and 0.6760437.
    EXPECT_GE(g, -0.42f);
    EXPECT_LE(g, 0.68f);
    EXPECT_GE(t, 0.0f);
    const long k = NearestSample(t);
    // Four printed decimals can be off by 0.00005 ms, which is 0.0024 samples, so 0.0025 just
    // admits them: 27.7708 ms is 1332.9984 samples. The other taps must equal the float of k / 48
    // exactly.
    if (i < uFixed)
      EXPECT_NEAR(0.0, static_cast<double>(t) * 48.0 - static_cast<double>(k), 0.0025);
    else
      EXPECT_EQ(static_cast<float>(static_cast<double>(k) / 48.0), t);
    // The first tap has no predecessor. Ascending times are not enough, as two taps less than a
    // sample apart could round to the same one, so the sample numbers must rise as well.
    if (i > 0) {
      EXPECT_LT(in_pTaps[i - 1].fTapTime, t);
      EXPECT_LT(NearestSample(in_pTaps[i - 1].fTapTime), k);
    }
  }
}

TEST(RiriDevePatterns, EveryPatternKeepsItsForm) {
  ZuUInt32 uTotal = 0;
  std::set<std::string> names;
  for (ZuUInt32 p = 0; p < ZuRiriDeve::kNumERPatterns; ++p) {
    const ERPatternInfo& info = g_ERPatternsList[p];
    const PatternForm& form = kForms[p];
    // The name is used to build strings below, and a std::string must not be built from null.
    ASSERT_NE(nullptr, info.wszName) << "pattern " << p;
    EXPECT_STREQ(form.szName, info.wszName) << "pattern " << p;
    names.insert(info.wszName);
    // Removing the blanks turns "Concrete Venue 1" into ConcreteVenue1, the form used in the list
    // names.
    std::string ident(info.wszName);
    ident.erase(std::remove(ident.begin(), ident.end(), ' '), ident.end());
    EXPECT_EQ(std::string(kLists[p].szIdent), ident);
    // Compares addresses, not contents, so an entry that points to another pattern's list or to
    // the wrong side fails even if the taps look alike.
    EXPECT_EQ(kLists[p].pLeft, info.TapInfoLeft) << form.szName;
    EXPECT_EQ(kLists[p].pRight, info.TapInfoRight) << form.szName;
    CheckSide(p, true, info.TapInfoLeft, info.uNumTapsLeft, form.left);
    CheckSide(p, false, info.TapInfoRight, info.uNumTapsRight, form.right);
    uTotal += info.uNumTapsLeft + info.uNumTapsRight;
  }
  // A set drops duplicates, so 31 entries mean that no name occurs twice.
  EXPECT_EQ(31u, names.size());
  // The sum of all counts in kForms: 1622 taps on the left and 1647 on the right.
  EXPECT_EQ(3269u, uTotal);
}

TEST(RiriDevePatterns, EndEntryIsAllZero) {
  // Index 31 is the entry after the last pattern, and its null name sets it apart from the 31 real
  // ones.
  const ERPatternInfo& end = g_ERPatternsList[31];
  EXPECT_EQ(nullptr, end.wszName);
  EXPECT_EQ(0u, end.uNumTapsLeft);
  EXPECT_EQ(nullptr, end.TapInfoLeft);
  EXPECT_EQ(0u, end.uNumTapsRight);
  EXPECT_EQ(nullptr, end.TapInfoRight);
  // The size can be taken because the array itself is defined in this unit: 31 patterns and the
  // end entry.
  EXPECT_EQ(32u, sizeof(g_ERPatternsList) / sizeof(g_ERPatternsList[0]));
}

TEST(RiriDevePatterns, FixedTapsAreKeptDigitForDigit) {
  // One side of a pattern and the leading taps it must begin with.
  struct Fixed {
    ZuUInt32 uPattern;
    bool bLeft;
    const TapInfo* pTaps;
    ZuUInt32 uCount;
  };
  const Fixed kFixed[] = {{kCathedral, true, kCathedralLeft, 8},
                          {kCathedral, false, kCathedralRight, 9},
                          {kLargeRoom, true, kLargeRoomLeft, 4},
                          {kLargeRoom, false, kLargeRoomRight, 4}};
  for (const Fixed& f : kFixed) {
    const ERPatternInfo& info = g_ERPatternsList[f.uPattern];
    const TapInfo* pTaps = f.bLeft ? info.TapInfoLeft : info.TapInfoRight;
    // Keeps the loop inside the table's list when a side holds fewer taps than expected.
    ASSERT_GE(f.bLeft ? info.uNumTapsLeft : info.uNumTapsRight, f.uCount);
    for (ZuUInt32 i = 0; i < f.uCount; ++i) {
      // Exact comparison fits here: both sides are stored float constants and no arithmetic comes
      // between them.
      EXPECT_EQ(f.pTaps[i].fTapTime, pTaps[i].fTapTime) << info.wszName << (f.bLeft ? " left " : " right ") << i;
      EXPECT_EQ(f.pTaps[i].fTapGain, pTaps[i].fTapGain) << info.wszName << (f.bLeft ? " left " : " right ") << i;
    }
  }
}

}  // namespace
