// What the module takes from the DOS extender's DOSCALLS: the registry of
// loaded host libraries and their exports.
#pragma once

#include <cstdint>

extern "C" {
using module_handle = void*;

// 0 and the handle of a loaded host library, or an error code.
uint16_t DosGetModHandle(const char* module_name, module_handle* handle);
// 0 and the address of a library's export, or an error code.
uint16_t DosGetProcAddr(module_handle handle, const char* export_name, void** address);
}
