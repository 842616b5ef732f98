// The x86_64 and the 32-bit Arm builds of one test give the same samples. A native build leaves a
// named block in the directory FENVO_CROSS_REFERENCE_DIR names; a cross build, run under the
// emulator after the native tree's tests, compares its own samples with it. A block is
// little-endian: u32 magic, u32 sample count, u32 channels, then the samples as f32.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuTest {

struct CrossBlock {
  ZuUInt32 uChannels = 0;
  std::vector<float> samples;  // interleaved
};

// Written through a temporary name and renamed, so a reader never sees half a block.
bool WriteCrossBlock(const std::string& in_path, const CrossBlock& in_block);
// False when the file is missing, its magic is wrong or its length disagrees with its count.
bool ReadCrossBlock(const std::string& in_path, CrossBlock& out_block);
// Every sample of in_got within in_dOfPeak times the reference's largest finite magnitude of the
// reference's; 0 asks for the same bits (NaN payloads and signed zeros included). Layout and
// length must agree. The failure names the first few samples that differ and how many do.
::testing::AssertionResult SameBlock(const CrossBlock& in_want, const CrossBlock& in_got, double in_dOfPeak);

// Native build: writes in_samples (in_uChannels interleaved) as the block in_pszName. Cross build:
// compares them with that block, and on a mismatch leaves its own beside it as <name>.cross.f32.
// With no block to compare the test is skipped, or fails when FENVO_REQUIRE_CROSS_REFERENCE=1.
// Call it last in a test body: a skip returns from here only.
void ExpectSameAcrossBuilds(const char* in_pszName, const std::vector<float>& in_samples, ZuUInt32 in_uChannels,
                            double in_dOfPeak);

}  // namespace ZuTest
