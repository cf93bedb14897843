// What the module takes from the DOS extender's PHAPI: a writable view of code.
#pragma once

#include <cstdint>

extern "C" {
// Makes a writable alias of the code at `code` (at least five bytes of it) and
// stores the alias address of that same byte in *alias. 0 on success, else an
// error code, and *alias is left alone.
uint16_t DOSCREATEDSALIAS(void* code, void** alias);
}
