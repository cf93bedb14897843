// The default files the host ships with, written into a fresh working
// directory. A file that is there already is never overwritten: the sysop's
// edits win.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "emulator/control.h"

namespace {

constexpr char qd_vn_mdf[] =
    "# QD_VN.MDF: how the host describes the Vantor module.\n"
    "Description: Vantor Monitor\n";

constexpr char qd_vn_mcv[] =
    "# QD_VN.MCV: options of the Vantor monitor window, read at start-up.\n"
    "# Each option: its number, its name, then YES or NO.\n"
    "#\n"
    "# Write audit-trail entries at start-up, nightly clean-up and shutdown?\n"
    "3 VNAUDIT YES\n"
    "# Show what teleconference users are doing in the two-column view?\n"
    "4 VNALTTC YES\n";

constexpr char galetl_mdf[] =
    "# GALETL.MDF: how the host describes its teleconference.\n"
    "Description: Teleconference\n";

constexpr char host_cfg[] =
    "# BBSHOST.CFG: settings of the emulated host. Command-line options win.\n"
    "#\n"
    "# Number of channels (1 to 256).\n"
    "channels = 16\n"
    "# Local time of the nightly clean-up, HH:MM.\n"
    "cleanup-at = 03:00\n";

constexpr unsigned char qd_vn_bin[] = {
#include "qd_vn_bin.inc"
};

bool write_missing(const emu::bundled_file& f, std::string* error) {
  struct stat info;
  if (lstat(f.name, &info) == 0) return true;
  FILE* out = std::fopen(f.name, "wbx");
  if (out == nullptr) {
    if (errno == EEXIST) return true;
    *error = std::string("cannot create ") + f.name + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(f.data, 1, f.size, out) == f.size;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) *error = std::string("cannot write ") + f.name + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

namespace emu {

const std::vector<bundled_file>& bundled_files() {
  static const std::vector<bundled_file> files = {
      {"QD_VN.MDF", qd_vn_mdf, sizeof qd_vn_mdf - 1},
      {"QD_VN.MCV", qd_vn_mcv, sizeof qd_vn_mcv - 1},
      {"GALETL.MDF", galetl_mdf, sizeof galetl_mdf - 1},
      {"BBSHOST.CFG", host_cfg, sizeof host_cfg - 1},
      {"QD_VN.BIN", qd_vn_bin, sizeof qd_vn_bin},
  };
  return files;
}

bool open_directory(const std::string& dir, std::string* error) {
  std::error_code ec;
  // A directory made here is the owner's alone, whatever the umask: others
  // who could write to it could swap the logs for links elsewhere.
  if (std::filesystem::create_directories(dir, ec))
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  if (ec) {
    *error = "cannot create the working directory " + dir + ": " + ec.message();
    return false;
  }
  if (chdir(dir.c_str()) != 0) {
    *error = "cannot enter the working directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  for (const bundled_file& f : bundled_files()) {
    if (!write_missing(f, error)) {
      *error = dir + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace emu
