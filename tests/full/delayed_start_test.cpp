// The delayed start on the emulated host: every installation failure through
// faults injected into the emulated extender, the monitor's start with its
// record, audit entries and starting content, and the replayed pane height.
#include "lifecycle/delayed_start.h"

#include <functional>

#include "common/monitor_state.h"
#include "emulator/console_control.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "host/galgsbl.h"
#include "intercept/patch_points.h"
#include "tests/support/intercept_fixture.h"
#include "window/keys.h"

namespace {

using test::entry_of;
using test::error_messages;
using test::first_bytes;
using test::row_attributes;
using test::row_text;

class DelayedStart : public test::MonitorFixture {
 protected:
  void TearDown() override {
    emu::clear_doscalls_faults();
    emu::clear_phapi_faults();
    MonitorFixture::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> audit_pairs() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& e : emu::audit_entries()) pairs.emplace_back(e.summary, e.detail);
    return pairs;
  }
};

struct failure_case {
  const char* name;
  std::function<void()> inject;
  std::vector<std::string> errors;
  bool btusts_patched, paccit_patched, shochl_patched;
};

const std::string prefix = "qd_vn: delayed_init(): line ";

class InstallFailure : public DelayedStart, public ::testing::WithParamInterface<failure_case> {};

TEST_P(InstallFailure, ReportsItAndNeverStartsTheMonitor) {
  const failure_case& c = GetParam();
  const std::vector<uint8_t> btusts = first_bytes(entry_of("_BTUSTS"));
  const std::vector<uint8_t> paccit = first_bytes(entry_of("_PACCIT"));
  const std::vector<uint8_t> shochl = first_bytes(entry_of("_SHOCHL"));
  c.inject();
  start(1, 12);
  EXPECT_EQ(error_messages(), c.errors);
  std::string expected_log = test::error_log_header("QD_LOG.LOG", "Quadrel");
  for (const std::string& message : c.errors) expected_log += test::error_log_entry(message);
  EXPECT_EQ(test::read_file("QD_LOG.LOG"), expected_log) << "the whole lines, time-stamped";
  const auto pairs = audit_pairs();
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.back(), std::make_pair(std::string("QD: Vantor Not Installed!"),
                                         std::string("QD: Error installing Vantor!")));
  EXPECT_EQ(pairs.size(), 2u) << "the version pair, then the failure pair only";
  EXPECT_EQ(first_bytes(entry_of("_BTUSTS")) != btusts, c.btusts_patched);
  EXPECT_EQ(first_bytes(entry_of("_PACCIT")) != paccit, c.paccit_patched);
  EXPECT_EQ(first_bytes(entry_of("_SHOCHL")) != shochl, c.shochl_patched);
  EXPECT_EQ(data_buffer, nullptr);
  EXPECT_EQ(channel_buffer, nullptr);
  EXPECT_EQ(emu::console_screen_count(), 0);
  EXPECT_EQ(emu::pending_timers(), 0u) << "no periodic save";
  EXPECT_EQ(monitor_settings.data_pane_height, 12) << "settings untouched";
  EXPECT_FALSE(test::exists("QD_VN.LOG")) << "no start marker";

  // The patched hooks only run their routines.
  emu::queue_status(2, status_lost_carrier);
  EXPECT_EQ(_BTUSTS(2), 11);
  emu::deliver_input(2, "after a failed start");
  EXPECT_EQ(emu::processed_lines().back().text, "after a failed start");
  emu::press_key(key_alt_v);
  EXPECT_EQ(emu::active_screen(), emu::main_screen) << "ALT-V brings up no window";
}

const char* const galgsbl = "DosGetModHandle(\"GALGSBL\") failed: rval = ";

INSTANTIATE_TEST_SUITE_P(
    Table, InstallFailure,
    ::testing::Values(
        failure_case{"GalgsblHandle",
                     [] { emu::fail_module_handle("GALGSBL", 126); },
                     {prefix + "1504: " + galgsbl + "126"},
                     false,
                     true,
                     true},
        failure_case{"BtustsAddress",
                     [] { emu::fail_proc_address("_BTUSTS", 127); },
                     {prefix + "1500: DosGetProcAddr(\"_BTUSTS\") failed: rval = 127"},
                     false,
                     true,
                     true},
        failure_case{"BtustsAlias",
                     [] { emu::fail_alias_at(entry_of("_BTUSTS"), 8); },
                     {prefix + "1496: XW_hp_get_patch_point(Btusts_Ptr) failed: rval = 8"},
                     false,
                     true,
                     true},
        failure_case{"MajorbbsHandle",
                     [] { emu::fail_module_handle("MAJORBBS", 6); },
                     {prefix + "1534: DosGetModHandle(\"MAJORBBS\") failed: rval = 6"},
                     true,
                     false,
                     false},
        failure_case{"PaccitAddress",
                     [] { emu::fail_proc_address("_PACCIT", 127); },
                     {prefix + "1518: DosGetProcAddr(\"_PACCIT\") failed: rval = 127"},
                     true,
                     false,
                     true},
        failure_case{"PaccitAlias",
                     [] { emu::fail_alias_at(entry_of("_PACCIT"), 487); },
                     {prefix + "1514: XW_hp_get_patch_point(Paccit_Ptr) failed: rval = 487"},
                     true,
                     false,
                     true},
        // A code of 0xFFFF prints as a 16-bit host's "%d" prints it.
        failure_case{"ShochlAddress",
                     [] { emu::fail_proc_address("_SHOCHL", 65535); },
                     {prefix + "1530: DosGetProcAddr(\"_SHOCHL\") failed: rval = -1"},
                     true,
                     true,
                     false},
        failure_case{"ShochlAlias",
                     [] { emu::fail_alias_at(entry_of("_SHOCHL"), 8); },
                     {prefix + "1526: XW_hp_get_patch_point(Shochl_Ptr) failed: rval = 8"},
                     true,
                     true,
                     false},
        failure_case{"FirstAliasRefused",
                     [] { emu::fail_next_alias(8); },
                     {prefix + "1496: XW_hp_get_patch_point(Btusts_Ptr) failed: rval = 8"},
                     false,
                     true,
                     true},
        failure_case{"TwoFailures",
                     [] {
                       emu::fail_module_handle("GALGSBL", 126);
                       emu::fail_proc_address("_SHOCHL", 127);
                     },
                     {prefix + "1504: " + galgsbl + "126",
                      prefix + "1530: DosGetProcAddr(\"_SHOCHL\") failed: rval = 127"},
                     false,
                     true,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DelayedStart, FailedAllocationIsAFailedInstallation) {
  const size_t live = emu::live_allocations();
  emu::fail_allocations(1);
  start(1);
  EXPECT_EQ(audit_pairs().back(), std::make_pair(std::string("QD: Vantor Not Installed!"),
                                                 std::string("QD: Error installing Vantor!")));
  EXPECT_EQ(data_buffer, nullptr);
  EXPECT_EQ(channel_buffer, nullptr);
  EXPECT_EQ(emu::live_allocations(), live) << "what was allocated is freed";
  EXPECT_EQ(emu::console_screen_count(), 0);
  emu::queue_status(2, status_lost_carrier);
  EXPECT_EQ(_BTUSTS(2), 11);
}

TEST_F(DelayedStart, RecordHoldsExactlyTheHostsValues) {
  const host_screen& r = ::console_screen_record;
  EXPECT_STREQ(r.image_file, "QD_VN.BIN");
  EXPECT_EQ(r.buffer_size, screen_bytes);
  EXPECT_EQ(r.hot_key, key_alt_v);
  EXPECT_EQ(r.reserved_8, 0);
  EXPECT_EQ(r.reserved_10, 0);
  EXPECT_EQ(r.activate, monitor_activate);
  EXPECT_EQ(r.key, monitor_key);
  EXPECT_EQ(r.refresh, monitor_refresh);
  EXPECT_EQ(std::vector<uint16_t>(r.flags_24, r.flags_24 + 10),
            (std::vector<uint16_t>{1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(r.last_column, 79);
  EXPECT_EQ(r.last_row, 24);
  EXPECT_EQ(std::vector<uint16_t>(r.reserved_48, r.reserved_48 + 4), (std::vector<uint16_t>(4, 0)));
}

TEST_F(DelayedStart, WithLoggingOffTheMonitorStartsQuietly) {
  start(0);
  EXPECT_EQ(error_messages(), std::vector<std::string>{});
  const auto pairs = audit_pairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], std::make_pair(std::string("QD: Vantor: Installed!"),
                                     std::string("QD: Vantor: Press ALT-V to activate.")));
  EXPECT_FALSE(test::exists("QD_VN.LOG"));
  ASSERT_EQ(emu::console_screen_count(), 1);
  EXPECT_EQ(screen_buffer, console_screen_cells(screen_handle));
  EXPECT_EQ(row_text(screen_buffer, 24, 31, 47), std::string(17, '\xCD'))
      << "the screen image's line";
  for (int row = 4; row <= 22; ++row) {
    EXPECT_EQ(row_text(data_buffer, row, 1, 18), "          \xB3  \xB3   \xB3");
    EXPECT_EQ(row_attributes(data_buffer, row, 1, 18), std::string(18, '\x0b'));
  }
  EXPECT_EQ(row_text(data_buffer, 23, 1, 34), "----------\xB3--\xB3---\xB3Starting Monitor");
  EXPECT_EQ(row_attributes(data_buffer, 23, 1, 34),
            std::string(10, '\7') + "\x0b\7\7\x0b\7\7\7\x0b" + std::string(16, '\x0f'));
  EXPECT_EQ(monitor_settings.data_pane_height, 5);
  EXPECT_EQ(settings_dirty, 0);
  emu::press_key(key_alt_v);
  EXPECT_EQ(emu::active_screen(), screen_handle);
}

TEST_F(DelayedStart, WithLoggingOnTheMarkerIsLoggedBeforeTheWindowIsRegistered) {
  start(1);
  const auto lines = test::read_lines("QD_VN.LOG");
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(test::activity_entries()[0],
            std::string(29, '-') + " " + " | 00 |   0 | Starting Monitor");
  const auto pairs = audit_pairs();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].first, "QD: Vantor: Installed!");
  EXPECT_EQ(pairs[2], std::make_pair(std::string("QD: Vantor: Disk log on!"),
                                     std::string("QD: Vantor: Logging monitor activity to disk.")));
  EXPECT_EQ(row_text(screen_buffer, 24, 31, 47), " Logging to Disk ");
  EXPECT_EQ(row_attributes(screen_buffer, 24, 31, 47), std::string(17, '\xCF'));
}

struct height_case {
  int16_t saved, ends;
  bool dirty;
};

class SavedHeight : public DelayedStart, public ::testing::WithParamInterface<height_case> {};

TEST_P(SavedHeight, IsReplayedAndSavedAMinuteLater) {
  const height_case& c = GetParam();
  start(0, c.saved);
  EXPECT_EQ(monitor_settings.data_pane_height, c.ends);
  EXPECT_EQ(settings_dirty, c.dirty ? 1 : 0);
  const std::string before = test::read_file("QD_VN.CFG");
  emu::advance_seconds(60);
  EXPECT_EQ(test::read_file("QD_VN.CFG"), before) << "not yet";
  emu::advance_seconds(1);
  if (c.dirty)
    EXPECT_EQ(test::read_file("QD_VN.CFG"), test::settings_file_for({0, 0, 0, 0, 0, c.ends}));
  else
    EXPECT_EQ(test::read_file("QD_VN.CFG"), before);
  EXPECT_EQ(settings_dirty, 0);
  EXPECT_EQ(emu::pending_timers(), 1u) << "the save keeps itself running";
}

INSTANTIATE_TEST_SUITE_P(Heights, SavedHeight,
                         ::testing::Values(height_case{5, 5, false}, height_case{4, 5, false},
                                           height_case{6, 6, true}, height_case{12, 12, true},
                                           height_case{20, 20, true}, height_case{25, 20, true}),
                         [](const auto& info) { return std::to_string(info.param.saved); });

}  // namespace
