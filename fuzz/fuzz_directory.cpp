/*
 * Makes one temporary directory on first use, opens the host there with a fixed clock, and removes
 * it at an orderly exit. The file helpers take names relative to the current directory, so
 * working_directory() has to run before them.
 */
#include "fuzz/fuzz_directory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "emulator/control.h"

namespace fuzz {

namespace {
// 24 December 2026, noon UTC: the same date and time texts in every run.
constexpr int64_t fixed_clock_ms = 1798113600000;

bool bundled(const std::string& name) {
  for (const emu::bundled_file& f : emu::bundled_files()) {
    if (name == f.name) return true;
  }
  return false;
}
}  // namespace

const std::string& working_directory() {
  static const std::string dir = [] {
    // A writable array, since mkdtemp puts the chosen name over the X's in place.
    char pattern[] = "/tmp/vantor-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("vantor fuzz: mkdtemp");
      std::abort();
    }
    std::string error;
    if (!emu::open_directory(pattern, &error)) {
      std::fprintf(stderr, "vantor fuzz: %s\n", error.c_str());
      std::abort();
    }
    emu::set_clock_ms(fixed_clock_ms);
    return std::string(pattern);
  }();
  // Registered after dir is built, so at exit the hook runs before dir is destroyed and can still
  // read its path.
  static const bool removed_at_exit = [] {
    // A run that ends in order leaves nothing behind; a crash keeps the
    // directory for a look.
    return std::atexit([] {
             std::error_code ec;
             std::filesystem::current_path("/", ec);
             std::filesystem::remove_all(dir, ec);
           }) == 0;
  }();
  (void)removed_at_exit;
  return dir;
}

void write_bytes(const char* name, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    std::perror(name);
    std::abort();
  }
  // An empty input skips fwrite and still leaves an empty file, whatever data points to.
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

std::string read_bytes(const char* name) {
  std::string bytes;
  if (FILE* file = std::fopen(name, "rb")) {
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
  }
  return bytes;
}

void remove_strays() {
  std::error_code ec;
  // If the directory cannot be opened, ec makes this an end iterator and nothing is removed.
  for (const auto& entry : std::filesystem::directory_iterator(working_directory(), ec)) {
    if (!bundled(entry.path().filename().string())) std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace fuzz
