// The emulated DOS extender's control API (DOSCALLS and PHAPI): fault
// injection and observation for tests. The module never includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

// Error codes the emulated extender returns, as the DOS extender numbers them.
inline constexpr uint16_t error_invalid_handle = 6;
inline constexpr uint16_t error_not_enough_memory = 8;
inline constexpr uint16_t error_invalid_parameter = 87;
inline constexpr uint16_t error_invalid_name = 123;
inline constexpr uint16_t error_mod_not_found = 126;
inline constexpr uint16_t error_proc_not_found = 127;
inline constexpr uint16_t error_invalid_address = 487;

// --- DOSCALLS (implemented in DOSCALLS.so) -------------------------------------
// DosGetModHandle for `module_name` returns `code` from now on (0 clears).
void fail_module_handle(const std::string& module_name, uint16_t code);
// DosGetProcAddr for `export_name`, in any module, returns `code` (0 clears).
void fail_proc_address(const std::string& export_name, uint16_t code);
void clear_doscalls_faults();

// --- PHAPI (implemented in PHAPI.so) -------------------------------------------
// DOSCREATEDSALIAS for exactly this code address returns `code` (0 clears).
void fail_alias_at(const void* code, uint16_t code_returned);
// The next DOSCREATEDSALIAS call, whatever its address, returns `code`.
void fail_next_alias(uint16_t code);
void clear_phapi_faults();
// Code pages aliased so far; each page is aliased once for the life of the
// process.
size_t aliased_pages();

}  // namespace emu
