// DOSCALLS: the extender's registry of loaded host libraries. A module name
// ("GALGSBL") designates the already-loaded shared object of that name
// ("GALGSBL.so"); nothing is ever loaded or unloaded here.
#include "host/doscalls.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <string>

#include "emulator/extender_control.h"

namespace {

std::map<std::string, module_handle> loaded;  // name -> dlopen handle, kept for good
std::map<std::string, uint16_t> module_faults;
std::map<std::string, uint16_t> proc_faults;

// Module names are short words of letters, digits and '_': never a path.
bool valid_module_name(const char* name) {
  size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    const char c = name[length];
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok || length >= 32) return false;
  }
  return length > 0;
}

bool is_registered(module_handle handle) {
  for (const auto& entry : loaded)
    if (entry.second == handle) return true;
  return false;
}

// dlsym searches a library's dependencies too; an export counts only when it
// is defined in the library itself.
bool defined_in(module_handle handle, void* address) {
  struct link_map* map = nullptr;
  Dl_info info;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  return std::strcmp(info.dli_fname, map->l_name) == 0;
}

}  // namespace

extern "C" uint16_t DosGetModHandle(const char* module_name, module_handle* handle) {
  if (module_name == nullptr || handle == nullptr) return emu::error_invalid_parameter;
  if (!valid_module_name(module_name)) return emu::error_invalid_name;
  const auto fault = module_faults.find(module_name);
  if (fault != module_faults.end()) return fault->second;
  auto found = loaded.find(module_name);
  if (found == loaded.end()) {
    const std::string file = std::string(module_name) + ".so";
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return emu::error_mod_not_found;
    found = loaded.emplace(module_name, h).first;
  }
  *handle = found->second;
  return 0;
}

extern "C" uint16_t DosGetProcAddr(module_handle handle, const char* export_name, void** address) {
  if (export_name == nullptr || address == nullptr) return emu::error_invalid_parameter;
  if (!is_registered(handle)) return emu::error_invalid_handle;
  const auto fault = proc_faults.find(export_name);
  if (fault != proc_faults.end()) return fault->second;
  void* found = dlsym(handle, export_name);
  if (found == nullptr || !defined_in(handle, found)) return emu::error_proc_not_found;
  *address = found;
  return 0;
}

namespace emu {

void fail_module_handle(const std::string& module_name, uint16_t code) {
  if (code == 0)
    module_faults.erase(module_name);
  else
    module_faults[module_name] = code;
}

void fail_proc_address(const std::string& export_name, uint16_t code) {
  if (code == 0)
    proc_faults.erase(export_name);
  else
    proc_faults[export_name] = code;
}

void clear_doscalls_faults() {
  module_faults.clear();
  proc_faults.clear();
}

}  // namespace emu
