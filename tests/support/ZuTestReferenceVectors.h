// Reference vectors that a Python model writes before the test that reads them (CTest runs the script
// as a fixture and names the file in an environment variable). Each case: u32 name length, name, u32
// field count, then per field u32 key length, key, u32 value count, float64 values (little-endian).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ZuTest {

typedef std::map<std::string, std::vector<double>> ReferenceFields;
typedef std::vector<std::pair<std::string, ReferenceFields>> ReferenceCases;

// False when the file cannot be read or a length runs past its end.
bool ReadReferenceCases(const char* in_szPath, ReferenceCases& out_cases);
// The whole file; false when it cannot be opened.
bool ReadWholeFile(const char* in_szPath, std::vector<unsigned char>& out_bytes);

}  // namespace ZuTest
