// The host's readers of configuration-message files (MCV) and module
// description files (MDF) on any bytes: a result or an error message that
// names the file, never a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "emulator/control.h"

namespace {
void fail(const char* what) {
  std::fprintf(stderr, "host files fuzz: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::pair<int, bool>> options;
  std::string error;
  if (emu::parse_mcv("QD_VN.MCV", text, &options, &error)) {
    for (const auto& [number, yes] : options) {
      if (number < 1 || number > 999) fail("MCV option number outside 1..999");
      (void)yes;
    }
  } else if (error.rfind("QD_VN.MCV line ", 0) != 0) {
    fail("MCV error names no line");
  }

  std::string description;
  error.clear();
  if (emu::parse_mdf("QD_VN.MDF", text, &description, &error)) {
    if (description.empty() || description.size() > 24) fail("MDF description not 1-24 characters");
  } else if (error.rfind("QD_VN.MDF", 0) != 0) {
    fail("MDF error names no file");
  }
  return 0;
}
