// What every fuzz target shares: one temporary working directory per process,
// with the emulated host opened in it and its clock fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Creates the directory and opens the host in it on the first call; aborts
// when that fails, since no input could be tried. Returns the directory.
const std::string& working_directory();
// Writes `size` bytes to `name` in the working directory, replacing it.
void write_bytes(const char* name, const uint8_t* data, size_t size);
// The whole of a file ("" when missing).
std::string read_bytes(const char* name);
// Removes every entry of the working directory that is not a file the host
// bundles, so that inputs which create files cannot fill the disk.
void remove_strays();

}  // namespace fuzz
