// The default files the host ships with (emulator/majorbbs/defaults/ and the
// generated screen image, built into the host and installed beside it under
// share/vantor/), written into a fresh working directory. A file that is
// there already is never overwritten: the sysop's edits win.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emulator/control.h"

namespace {

constexpr unsigned char qd_vn_mdf[] = {
#include "bundled_QD_VN.MDF.inc"
};

constexpr unsigned char qd_vn_mcv[] = {
#include "bundled_QD_VN.MCV.inc"
};

constexpr unsigned char galetl_mdf[] = {
#include "bundled_GALETL.MDF.inc"
};

constexpr unsigned char host_cfg[] = {
#include "bundled_BBSHOST.CFG.inc"
};

constexpr unsigned char qd_vn_bin[] = {
#include "qd_vn_bin.inc"
};

// Bundled files are the sysop's alone too, whatever the umask: another user
// who could write "QD_VN.MCV" or "QD_VN.BIN" could turn options off or swap
// the screen image.
bool write_missing(const emu::bundled_file& f, std::string* error) {
  struct stat info;
  if (lstat(f.name, &info) == 0) return true;
  const int fd = ::open(f.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    *error = std::string("cannot create ") + f.name + ": " + std::strerror(errno);
    return false;
  }
  const bool written =
      ::fchmod(fd, 0600) == 0 && ::write(fd, f.data, f.size) == static_cast<ssize_t>(f.size);
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (written && closed) return true;
  *error =
      std::string("cannot write ") + f.name + ": " + std::strerror(written ? errno : write_error);
  ::unlink(f.name);
  return false;
}

// Creates each missing folder of `dir` (all of them, as "mkdir -p" would)
// with mode 0700 whatever the umask; folders already there keep theirs.
bool make_private_directories(const std::string& dir, std::string* error) {
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string path = dir.substr(0, end);
    const bool made = ::mkdir(path.c_str(), 0700) == 0;
    if ((made && ::chmod(path.c_str(), 0700) != 0) || (!made && errno != EEXIST)) {
      *error =
          "cannot create the working directory " + dir + ": " + path + ": " + std::strerror(errno);
      return false;
    }
    if (end == std::string::npos) return true;
  }
}

}  // namespace

namespace emu {

const std::vector<bundled_file>& bundled_files() {
  static const std::vector<bundled_file> files = {
      {"QD_VN.MDF", qd_vn_mdf, sizeof qd_vn_mdf},    {"QD_VN.MCV", qd_vn_mcv, sizeof qd_vn_mcv},
      {"GALETL.MDF", galetl_mdf, sizeof galetl_mdf}, {"BBSHOST.CFG", host_cfg, sizeof host_cfg},
      {"QD_VN.BIN", qd_vn_bin, sizeof qd_vn_bin},
  };
  return files;
}

bool open_directory(const std::string& dir, std::string* error) {
  // A directory made here is the owner's alone: others who could write to
  // it could swap the logs for links elsewhere.
  if (!make_private_directories(dir, error)) return false;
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
