// PHAPI: the extender's writable alias of code, with the faults tests inject.
#include "host/phapi.h"

#include <map>

#include "emulator/extender_control.h"
#include "emulator/phapi/code_alias.h"

namespace {
// Keyed by the exact `code` pointer: a fault stays in force for calls at that address until
// fail_alias_at is given 0 for it or clear_phapi_faults runs.
std::map<const void*, uint16_t> address_faults;
uint16_t next_fault = 0;
}  // namespace

extern "C" uint16_t DOSCREATEDSALIAS(void* code, void** alias) {
  if (code == nullptr || alias == nullptr) return emu::error_invalid_parameter;
  // The one-shot fault goes before the address faults and is spent by the first call whose
  // pointers are both non-null; a call with a null pointer leaves it armed.
  if (next_fault != 0) {
    const uint16_t code_returned = next_fault;
    next_fault = 0;
    return code_returned;
  }
  const auto fault = address_faults.find(code);
  if (fault != address_faults.end()) return fault->second;
  return phapi::make_code_alias(code, alias);
}

namespace emu {

void fail_alias_at(const void* code, uint16_t code_returned) {
  if (code_returned == 0)
    address_faults.erase(code);
  else
    address_faults[code] = code_returned;
}

void fail_next_alias(uint16_t code) { next_fault = code; }

void clear_phapi_faults() {
  address_faults.clear();
  next_fault = 0;
}

size_t aliased_pages() { return phapi::code_alias_pages(); }

}  // namespace emu
