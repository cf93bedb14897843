// The real QD_VN.so, loaded by the emulated host, patching the host's real
// routines; and the emulated extender's registry and code aliases.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "emulator/console_control.h"
#include "emulator/extender_control.h"
#include "emulator/serial_control.h"
#include "host/doscalls.h"
#include "host/galgsbl.h"
#include "host/phapi.h"
#include "tests/support/cell_readers.h"
#include "tests/support/fixture.h"

namespace {

class RealModule : public test::HostFixture {};

// The shared module lies within reach of the host's libraries: a direct
// E9 jump straight into the module, no relay.
TEST_F(RealModule, PatchesWithDirectJumpsIntoTheModule) {
  std::string error;
  ASSERT_TRUE(emu::load_module(test::module_path("full"), &error)) << error;
  emu::advance_seconds(1);
  for (const char* name : {"_BTUSTS", "_PACCIT", "_SHOCHL"}) {
    const uint8_t* entry = static_cast<uint8_t*>(dlsym(RTLD_DEFAULT, name));
    ASSERT_EQ(entry[0], 0xE9) << name;
    int32_t displacement;
    std::memcpy(&displacement, entry + 1, 4);
    Dl_info info;
    ASSERT_NE(dladdr(entry + 5 + displacement, &info), 0) << name;
    EXPECT_NE(std::string(info.dli_fname).find("modules/full/QD_VN.so"), std::string::npos)
        << name << " jumps into " << info.dli_fname;
  }
  emu::set_user(1, {.class_word = class_on_line, .user_id = "Dora", .channel = 0x21});
  emu::queue_input(1, "typed on the wire");
  emu::drop_carrier(1);
  emu::poll();
  ASSERT_EQ(emu::console_screen_count(), 1);
  const uint8_t* screen = console_screen_cells(1);
  const std::string row22 = test::row_text(screen, 22, 1, 78);
  const std::string row23 = test::row_text(screen, 23, 1, 78);
  const std::string input_line =
      "Dora      \xB3"
      "21\xB3  3\xB3typed on the wire";
  const std::string carrier_line =
      "Dora      \xB3"
      "21\xB3 11\xB3<Lost Carrier>";
  EXPECT_EQ(row22.substr(0, input_line.size()), input_line);
  EXPECT_EQ(row23.substr(0, carrier_line.size()), carrier_line);
}

TEST(Doscalls, FindsOnlyLoadedLibrariesAndTheirOwnExports) {
  module_handle galgsbl = nullptr, majorbbs = nullptr, none = nullptr;
  ASSERT_EQ(DosGetModHandle("GALGSBL", &galgsbl), 0);
  ASSERT_EQ(DosGetModHandle("MAJORBBS", &majorbbs), 0);
  EXPECT_EQ(DosGetModHandle("NOSUCHMOD", &none), emu::error_mod_not_found);
  EXPECT_EQ(DosGetModHandle("../lib/GALGSBL", &none), emu::error_invalid_name);
  EXPECT_EQ(none, nullptr);
  void* address = nullptr;
  ASSERT_EQ(DosGetProcAddr(galgsbl, "_BTUSTS", &address), 0);
  EXPECT_EQ(address, dlsym(RTLD_DEFAULT, "_BTUSTS"));
  void* other = nullptr;
  EXPECT_EQ(DosGetProcAddr(galgsbl, "_PACCIT", &other), emu::error_proc_not_found)
      << "an export of a library GALGSBL uses is not GALGSBL's";
  EXPECT_EQ(DosGetProcAddr(majorbbs, "_PACCIT", &other), 0);
  EXPECT_EQ(DosGetProcAddr(&other, "_PACCIT", &other), emu::error_invalid_handle);
}

// Two pages of code of our own: five bytes across their boundary get one
// contiguous alias, and no page is ever writable and executable at once.
TEST(Phapi, AliasSpansAPageBoundaryWithoutWritableCode) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* code = static_cast<uint8_t*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(code, MAP_FAILED);
  for (size_t i = 0; i < 2 * page; ++i) code[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(mprotect(code, 2 * page, PROT_READ | PROT_EXEC), 0);
  const size_t before = emu::aliased_pages();

  void* alias = nullptr;
  ASSERT_EQ(DOSCREATEDSALIAS(code + page - 2, &alias), 0);
  EXPECT_EQ(emu::aliased_pages(), before + 2);
  EXPECT_EQ(std::memcmp(alias, code + page - 2, 5), 0);
  const uint8_t bytes[5] = {0xE9, 1, 2, 3, 4};
  std::memcpy(alias, bytes, 5);
  EXPECT_EQ(std::memcmp(code + page - 2, bytes, 5), 0) << "the code sees the write";

  void* first = nullptr;
  ASSERT_EQ(DOSCREATEDSALIAS(code + 16, &first), 0);
  EXPECT_EQ(static_cast<uint8_t*>(first)[0], code[16]);
  EXPECT_EQ(emu::aliased_pages(), before + 2) << "a page is aliased once";

  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    EXPECT_EQ(line.find(" rwx"), std::string::npos) << line;

  size_t data = 0;
  void* untouched = &first;
  EXPECT_EQ(DOSCREATEDSALIAS(&data, &untouched), emu::error_invalid_address) << "not code: refused";
  EXPECT_EQ(untouched, &first);
}

TEST(Phapi, InjectedFaultsAreReturnedUnchanged) {
  void* code = dlsym(RTLD_DEFAULT, "_SHOCHL");
  void* alias = nullptr;
  emu::fail_next_alias(8);
  EXPECT_EQ(DOSCREATEDSALIAS(code, &alias), 8);
  EXPECT_EQ(alias, nullptr);
  emu::fail_alias_at(code, 487);
  EXPECT_EQ(DOSCREATEDSALIAS(code, &alias), 487);
  emu::clear_phapi_faults();
  EXPECT_EQ(DOSCREATEDSALIAS(code, &alias), 0);
  EXPECT_NE(alias, nullptr);
}

}  // namespace
