// Where the host's programs find the module's two builds (PREFIX/bin beside
// PREFIX/lib/vantor/modules, in the build tree as when installed) and the
// host's working directory (build/run in the build tree, the service's state
// directory when installed). Header-only: vantor-log shares the latter.
#pragma once

#include <filesystem>
#include <string>

namespace emu {

// The installed package's working directory (the unit's StateDirectory).
inline constexpr const char* installed_working_dir = "/var/lib/bbs-host";

inline std::filesystem::path program_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// The build tree is the one with CMake's cache at its top.
inline bool runs_installed() {
  std::error_code ec;
  return !std::filesystem::exists(program_directory() / ".." / "CMakeCache.txt", ec);
}

// The path of the module's build `variant` ("full" or "plain").
inline std::string module_build_path(const std::string& variant) {
  return (program_directory() / ".." / "lib" / "vantor" / "modules" / variant / "QD_VN.so")
      .lexically_normal()
      .string();
}

// Where the host works when given no --dir: build/run beside the build's
// programs, the service's state directory when installed.
inline std::string default_working_dir() {
  if (runs_installed()) return installed_working_dir;
  return (program_directory() / ".." / "run").lexically_normal().string();
}

}  // namespace emu
