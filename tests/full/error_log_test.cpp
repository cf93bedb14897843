// The error log: its header, its entries and its once-only initialisation.
#include "logs/error_log.h"

#include <sys/stat.h>

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/module_state.h"

namespace {

using test::error_log_entry;
using test::error_log_header;
using test::read_file;

class ErrorLog : public test::HostFixture {};

TEST_F(ErrorLog, FirstEntryCreatesTheHeaderAndTheNextOnlyAppends) {
  XW_log_init("QD_LOG.LOG", "Quadrel");
  const std::string first = "qd_vn: delayed_init(): line 1504: failed: rval = 2";
  EXPECT_EQ(XW_log_error("Vantor", "1.0", "%s: delayed_init(): line %d: failed: rval = %d", "qd_vn",
                         1504, 2),
            static_cast<int16_t>(first.size() + 1));
  emu::advance_seconds(4);
  XW_log_error("Vantor", "1.0", "init_MON(): No Teleconference found. Option VNALTTC disabled!");
  const std::string expected_head = error_log_header("QD_LOG.LOG", "Quadrel");
  const std::string log = read_file("QD_LOG.LOG");
  EXPECT_EQ(log.substr(0, expected_head.size()), expected_head);
  EXPECT_EQ(log.substr(expected_head.size()),
            "22-Dec-26 12:00:00: Vantor 1.0: " + first +
                "\n22-Dec-26 12:00:04: Vantor 1.0: init_MON(): No Teleconference found. Option "
                "VNALTTC disabled!\n");
}

TEST_F(ErrorLog, AnExistingEmptyFileGetsNoHeader) {
  test::write_file("QD_LOG.LOG", "");
  XW_log_init("QD_LOG.LOG", "Quadrel");
  XW_log_error("Vantor", "1.0", "%s", "one");
  EXPECT_EQ(read_file("QD_LOG.LOG"), error_log_entry("one"));
}

TEST_F(ErrorLog, DefaultsBeforeInitialisation) {
  XW_log_error("Vantor", "1.0", "early");
  EXPECT_EQ(read_file("XW_LOG.LOG"),
            error_log_header("XW_LOG.LOG", "Quillon BBS") + error_log_entry("early"));
}

TEST_F(ErrorLog, TheFirstInitialisationWinsUntilReset) {
  XW_log_init("FIRST.LOG", "First");
  XW_log_init("SECOND.LOG", "Second");
  XW_log_error("Vantor", "1.0", "a");
  EXPECT_EQ(read_file("FIRST.LOG"), error_log_header("FIRST.LOG", "First") + error_log_entry("a"));
  EXPECT_FALSE(test::exists("SECOND.LOG"));

  XW_log_reset();
  XW_log_error("Vantor", "1.0", "b");
  EXPECT_NE(read_file("FIRST.LOG").find("b\n"), std::string::npos) << "names kept after reset";
  XW_log_init("SECOND.LOG", "Second");
  XW_log_error("Vantor", "1.0", "c");
  EXPECT_EQ(read_file("SECOND.LOG"),
            error_log_header("SECOND.LOG", "Second") + error_log_entry("c"));
}

TEST_F(ErrorLog, LongMessagesAndNamesAreBounded) {
  const std::string long_name(200, 'N');
  XW_log_init(long_name.c_str(), std::string(300, 'C').c_str());
  const std::string kept_name(79, 'N');
  XW_log_error("Vantor", "1.0", "%s", std::string(2000, 'm').c_str());
  const std::string log = read_file(kept_name);
  EXPECT_EQ(log, error_log_header(kept_name, std::string(79, 'C')) +
                     error_log_entry(std::string(511, 'm')));
}

TEST_F(ErrorLog, AFileThatCannotBeOpenedLosesTheEntryQuietly) {
  ASSERT_EQ(mkdir("QD_LOG.LOG", 0755), 0);
  XW_log_init("QD_LOG.LOG", "Quadrel");
  EXPECT_EQ(XW_log_error("Vantor", "1.0", "lost"), 0);
}

}  // namespace
