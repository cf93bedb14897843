// Patch points on the emulated host's real routines: the jump written into
// their entries, the restore/call/re-patch protocol seen from inside the
// routines, nesting, and the relay for hooks out of a rel32's reach.
#include "intercept/patch_points.h"

#include <functional>

#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "host/galgsbl.h"
#include "intercept/hooks.h"
#include "intercept/jump_x86_64.h"
#include "tests/support/intercept_fixture.h"

namespace {

using test::entry_of;
using test::first_bytes;
using test::jump_target;

class PatchPoints : public test::MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    btusts = entry_of("_BTUSTS");
    paccit = entry_of("_PACCIT");
    shochl = entry_of("_SHOCHL");
    ASSERT_NE(btusts, nullptr);
    ASSERT_NE(paccit, nullptr);
    ASSERT_NE(shochl, nullptr);
    original_btusts = first_bytes(btusts);
    original_paccit = first_bytes(paccit);
    original_shochl = first_bytes(shochl);
  }
  void TearDown() override {
    emu::set_btusts_inner(nullptr);
    emu::set_paccit_inner(nullptr);
    MonitorFixture::TearDown();
  }
  void expect_all_hooked() {
    EXPECT_EQ(jump_target(btusts), reinterpret_cast<const void*>(&btusts_hook));
    EXPECT_EQ(jump_target(paccit), reinterpret_cast<const void*>(&paccit_hook));
    EXPECT_EQ(jump_target(shochl), reinterpret_cast<const void*>(&shochl_hook));
  }
  uint8_t *btusts, *paccit, *shochl;
  std::vector<uint8_t> original_btusts, original_paccit, original_shochl;
};

TEST_F(PatchPoints, EveryEntryJumpsToItsHookBeforeAndAfterCalls) {
  start();
  expect_all_hooked();
  EXPECT_EQ(std::vector<uint8_t>(Btusts_Ptr.saved, Btusts_Ptr.saved + 5), original_btusts);
  EXPECT_EQ(std::vector<uint8_t>(Paccit_Ptr.saved, Paccit_Ptr.saved + 5), original_paccit);
  EXPECT_EQ(std::vector<uint8_t>(Shochl_Ptr.saved, Shochl_Ptr.saved + 5), original_shochl);

  emu::queue_input(2, "hello");
  emu::queue_status(2, status_lost_carrier);
  emu::serve_channels();
  _SHOCHL(2, 2, '*', 7);
  expect_all_hooked();
  ASSERT_FALSE(emu::processed_lines().empty());
  EXPECT_EQ(emu::processed_lines().back().text, "hello") << "the routine itself ran";
}

TEST_F(PatchPoints, InsideTheRoutineItsOwnBytesAreBack) {
  start();
  std::vector<std::vector<uint8_t>> seen_btusts, seen_paccit;
  emu::set_btusts_inner([&](int16_t) { seen_btusts.push_back(first_bytes(btusts)); });
  emu::set_paccit_inner([&] { seen_paccit.push_back(first_bytes(paccit)); });
  emu::queue_status(2, status_output_aborted);
  emu::queue_input(2, "one");
  emu::serve_channels();
  ASSERT_EQ(seen_btusts.size(), 2u);
  EXPECT_EQ(seen_btusts[0], original_btusts);
  EXPECT_EQ(seen_btusts[1], original_btusts);
  ASSERT_EQ(seen_paccit.size(), 1u);
  EXPECT_EQ(seen_paccit[0], original_paccit);
  expect_all_hooked();
}

// Thousands of restore/re-patch rounds, each followed at once by a call: the
// processor must run the bytes just written, never stale ones.
TEST_F(PatchPoints, ManyRoundsEachReachTheHook) {
  start();
  int inner_calls = 0;
  emu::set_btusts_inner([&](int16_t) {
    ++inner_calls;
    ASSERT_EQ(btusts[0], original_btusts[0]);
  });
  for (int i = 0; i < 5000; ++i) {
    const int16_t status = static_cast<int16_t>(300 + i % 500);
    emu::queue_status(2, status);
    ASSERT_EQ(_BTUSTS(2), status);
    ASSERT_EQ(test::row_text(data_buffer, 23, 15, 17), std::to_string(status)) << "round " << i;
    ASSERT_EQ(btusts[0], 0xE9);
  }
  EXPECT_EQ(inner_calls, 5000);
}

TEST_F(PatchPoints, UnobtainedPointLeavesItsRoutineUntouched) {
  emu::fail_alias_at(shochl, 8);
  start();
  EXPECT_EQ(first_bytes(shochl), original_shochl);
  EXPECT_EQ(Shochl_Ptr.pointer, nullptr);
  EXPECT_EQ(jump_target(btusts), reinterpret_cast<const void*>(&btusts_hook));
  EXPECT_EQ(jump_target(paccit), reinterpret_cast<const void*>(&paccit_hook));
  const size_t shown = emu::shown_channels().size();
  _SHOCHL(2, 2, '*', 7);
  EXPECT_EQ(emu::shown_channels().size(), shown + 1);
  EXPECT_EQ(first_bytes(shochl), original_shochl);
}

TEST_F(PatchPoints, ARoutineCallingItselfRunsUnhookedInside) {
  start();
  int16_t inner_status = 0;
  int depth = 0;
  emu::set_btusts_inner([&](int16_t user) {
    if (depth++ == 0) inner_status = _BTUSTS(user);
  });
  emu::queue_status(2, status_lost_carrier);
  emu::queue_status(2, status_output_aborted);
  const std::string before = test::row_text(data_buffer, 23, 1, 78);
  EXPECT_EQ(_BTUSTS(2), 11);
  EXPECT_EQ(inner_status, 6);
  EXPECT_EQ(test::row_text(data_buffer, 23, 19, 32), "<Lost Carrier>");
  EXPECT_EQ(test::row_text(data_buffer, 22, 1, 78), before) << "one line only: the outer one";
  EXPECT_EQ(jump_target(btusts), reinterpret_cast<const void*>(&btusts_hook));
}

// _PACCIT calling another patched routine: that routine's hook draws its line
// first, the input line follows.
struct nested_case {
  const char* name;
  std::function<void()> inner;
  const char* inner_data;  // columns 19.. of the inner line
};

class NestedCall : public PatchPoints, public ::testing::WithParamInterface<nested_case> {};

TEST_P(NestedCall, InnerHookDrawsAboveTheOuterLine) {
  start();
  emu::set_paccit_inner(GetParam().inner);
  current_user_record = &user_table[2];
  emu::queue_status(2, status_invalid_command);
  emu::deliver_input(2, "outer line");
  const std::string inner = GetParam().inner_data;
  EXPECT_EQ(test::row_text(data_buffer, 22, 19, 18 + static_cast<int>(inner.size())), inner);
  EXPECT_EQ(test::row_text(data_buffer, 23, 19, 28), "outer line");
  expect_all_hooked();
}

INSTANTIATE_TEST_SUITE_P(Routines, NestedCall,
                         ::testing::Values(nested_case{"Btusts", [] { _BTUSTS(current_user); },
                                                       "<Invalid Command>"},
                                           nested_case{"Shochl",
                                                       [] {
                                                         user_table[2].substate = 2;
                                                         const std::string saved = input_text;
                                                         copy_text(input_text, "<password>", 256);
                                                         _SHOCHL(2, 2, 'P', 7);
                                                         copy_text(input_text, saved.c_str(), 256);
                                                         user_table[2].substate = 0;
                                                       },
                                                       "<password>"}),
                         [](const auto& info) { return std::string(info.param.name); });

// In this test program the module is linked into the executable, far from the
// host's shared libraries: the jumps must go through a relay near them.
TEST_F(PatchPoints, HookOutOfReachGoesThroughARelayNearTheRoutine) {
  const int64_t distance =
      reinterpret_cast<intptr_t>(&btusts_hook) - reinterpret_cast<intptr_t>(btusts);
  if (distance > -(int64_t{1} << 31) && distance < (int64_t{1} << 31))
    GTEST_SKIP() << "the loader put the host's libraries near the executable";
  start();
  for (const uint8_t* entry : {btusts, paccit, shochl}) {
    bool relayed = false;
    ASSERT_NE(jump_target(entry, &relayed), nullptr);
    EXPECT_TRUE(relayed);
  }
  expect_all_hooked();
  emu::queue_status(2, status_lost_carrier);
  EXPECT_EQ(_BTUSTS(2), 11);
  EXPECT_EQ(test::row_text(data_buffer, 23, 19, 32), "<Lost Carrier>");
}

TEST_F(PatchPoints, RoutinesOnOnePageShareOneAlias) {
  start();
  const uintptr_t page = 4096;
  const uintptr_t p = reinterpret_cast<uintptr_t>(paccit), s = reinterpret_cast<uintptr_t>(shochl);
  if (p / page == s / page) {
    EXPECT_EQ(Paccit_Ptr.pointer - p % page, Shochl_Ptr.pointer - s % page);
  }
  // Every aliased page is aliased once: asking again makes no new page.
  const size_t pages = emu::aliased_pages();
  patch_point again = {};
  ASSERT_EQ(XW_hp_get_patch_point(paccit, &again), 0);
  EXPECT_EQ(again.pointer, Paccit_Ptr.pointer);
  EXPECT_EQ(emu::aliased_pages(), pages);
}

// The five-byte store at every offset of two cache lines: exactly the five
// bytes change, whichever way (aligned word, word inside the line, bytes) it
// is written.
TEST(FiveByteStore, WritesExactlyFiveBytesAtEveryAlignment) {
  alignas(64) uint8_t memory[192];
  const uint8_t bytes[5] = {0xE9, 0x11, 0x22, 0x33, 0x44};
  for (int offset = 0; offset < 128; ++offset) {
    std::memset(memory, 0xAA, sizeof memory);
    x86_store5(memory + offset, bytes);
    for (int i = 0; i < static_cast<int>(sizeof memory); ++i) {
      const bool inside = i >= offset && i < offset + 5;
      ASSERT_EQ(memory[i], inside ? bytes[i - offset] : 0xAA)
          << "offset " << offset << " byte " << i;
    }
  }
}

}  // namespace
