// Loading modules and the host's calls into their module records.
#include <dlfcn.h>

#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {
std::vector<host_module*> modules;
bool shut_down = false;

void call_slot(int slot) {
  for (host_module* record : modules) {
    if (record->slots[slot - 1] != nullptr) record->slots[slot - 1]();
  }
}
}  // namespace

extern "C" int16_t register_module(host_module* record) {
  if (record == nullptr) return -1;
  modules.push_back(record);
  return static_cast<int16_t>(modules.size() - 1);
}

// The host's default status routine: modules that have nothing of their own
// to do with a channel's status leave it to the host.
extern "C" void host_status_default() {}

namespace emu {

bool load_module(const std::string& path, std::string* error) {
  // Modules stay loaded for the host's life; their records are kept by address.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    *error = "cannot load module " + path + ": " + dlerror();
    return false;
  }
  auto init = reinterpret_cast<void (*)()>(dlsym(handle, "_INIT__MON"));
  if (init == nullptr) {
    *error = "module " + path + " has no _INIT__MON";
    return false;
  }
  init();
  return true;
}

const std::vector<host_module*>& registered_modules() { return modules; }

void run_nightly_cleanup() {
  keep_rotated_log();
  call_slot(7);
}

void shut_down_modules() {
  if (shut_down) return;
  shut_down = true;
  call_slot(9);
}

}  // namespace emu
