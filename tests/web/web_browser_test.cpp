// The web console in a real browser: Debian's chromium, headless, opens the
// page with the token the host shows. Its canvas is the console drawn as
// vantor-screenshot draws the headless snapshot of the same moment, pixel
// for pixel, and keys typed in the page work the console, as an attached
// console sees too.
#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "emulator/console_socket/protocol.h"
#include "tests/support/fixture.h"
#include "tests/support/wait.h"
#include "tests/web/devtools.h"
#include "tests/web/web_host.h"

namespace {

// The canvas's pixels as RGB bytes, after "WIDTHxHEIGHT:".
constexpr char read_canvas[] = R"((() => {
  const c = document.getElementById("screen");
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let s = "";
  for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
  return c.width + "x" + c.height + ":" + btoa(s);
})())";

std::string decoded(const std::string& base64) {
  std::string bytes(base64.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(),
                        base64.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return "";
  bytes.resize(length);
  return bytes;
}

// "WIDTHxHEIGHT:" and RGB bytes of a PNG; "" when it cannot be read.
std::string png_pixels(const std::string& file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return "";
  image.format = PNG_FORMAT_RGB;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return "";
  return std::to_string(image.width) + "x" + std::to_string(image.height) + ":" + pixels;
}

class WebBrowser : public test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    bbs = loopback::make_working_dir(dir + "/bbsXXXXXX");
    ASSERT_FALSE(bbs.empty());
    std::string error;
    ASSERT_TRUE(browser.start(dir + "/profile", &error)) << error;
  }

  std::string canvas(const std::string& tab) {
    const nlohmann::json value = browser.evaluate(tab, read_canvas);
    if (!value.is_string()) return "";
    const std::string text = value.get<std::string>();
    const size_t colon = text.find(':');
    return text.substr(0, colon + 1) + decoded(text.substr(colon + 1));
  }

  // The snapshot of this moment as vantor-screenshot draws it at scale 1.
  std::string screenshot(std::string* cells) {
    *cells = web.snapshot("shot.bin");
    const std::string png = bbs + "/shot.png";
    const test::run_result drawn =
        test::run(std::string(VANTOR_BINARY_DIR) + "/bin/vantor-screenshot " + bbs + "/shot.bin " +
                  png + " --size " + console_size);
    return drawn.exit_code == 0 ? png_pixels(png) : "";
  }

  // Waits until the canvas, the snapshot and the attached console show the
  // same screen; that screen's cells.
  std::string same_everywhere(const std::string& tab, test::attached_console& console) {
    std::string cells;
    const bool same = test::wait_until(test::deadline_in(), [&] {
      const std::string expected = screenshot(&cells);
      return !expected.empty() && canvas(tab) == expected && console.screen() == cells;
    });
    EXPECT_TRUE(same) << "the page's canvas or the attached console differs from the snapshot";
    return cells;
  }

  std::string state_text(const std::string& tab) {
    const nlohmann::json v = browser.evaluate(tab, "document.getElementById('state').textContent");
    return v.is_string() ? v.get<std::string>() : "";
  }

  // A tab with the page the host names, once it is live; "" when it is not.
  std::string live_tab() {
    const std::string tab = browser.open_tab(web.url);
    if (tab.empty() ||
        !test::wait_until(test::deadline_in(), [&] { return state_text(tab) == "Live"; })) {
      ADD_FAILURE() << "the page did not go live: " << (tab.empty() ? "" : state_text(tab));
      return "";
    }
    return tab;
  }

  std::string bbs, console_size = "80x25";
  test::web_host web;
  test::headless_browser browser;
};

TEST_F(WebBrowser, ThePageDrawsTheConsoleAndItsKeysWorkTheMonitor) {
  std::string error;
  ASSERT_TRUE(web.start(bbs, {"--channels", "64"}, &error)) << error;
  test::attached_console console(bbs);
  const std::string tab = live_tab();
  ASSERT_FALSE(tab.empty());
  // The token leaves the address bar once the page took it.
  EXPECT_EQ(browser.evaluate(tab, "location.hash"), "");

  const std::string main_screen = same_everywhere(tab, console);
  struct step {
    std::string key, code;
    int windows_code, modifiers;
  };
  // ALT-V brings the monitor up, T switches its view, PgDn pages its channels.
  std::string before = main_screen;
  for (const step& s : {step{"v", "KeyV", 0x56, 1}, step{"t", "KeyT", 0x54, 0},
                        step{"PageDown", "PageDown", 0x22, 0}}) {
    SCOPED_TRACE(s.code);
    browser.press(tab, s.key, s.code, s.windows_code, s.modifiers);
    ASSERT_TRUE(
        test::wait_until(test::deadline_in(), [&] { return web.snapshot("key.bin") != before; }));
    const std::string after = same_everywhere(tab, console);
    EXPECT_NE(after, before);
    before = after;
  }
  EXPECT_NE(web.audit().find("Web session opened 127.0.0.1"), std::string::npos) << web.audit();
}

// A phone's keyboard has no ALT or PgDn: the page's own keys and its typing
// field give them. Alt then a letter typed into the field brings the monitor
// up; the PgDn button pages its channels.
TEST_F(WebBrowser, ThePagesKeysGiveWhatAPhonesKeyboardLacks) {
  std::string error;
  ASSERT_TRUE(web.start(bbs, {"--channels", "64"}, &error)) << error;
  test::attached_console console(bbs);
  const std::string tab = live_tab();
  ASSERT_FALSE(tab.empty());
  const std::string main_screen = same_everywhere(tab, console);
  browser.evaluate(tab, "document.querySelector('[data-key=ALT]').click()");
  EXPECT_EQ(browser.evaluate(tab, "document.getElementById('alt').getAttribute('aria-pressed')"),
            "true");
  browser.evaluate(tab, R"((() => {
    const field = document.getElementById("typing");
    field.value = "v";
    field.dispatchEvent(new Event("input"));
  })())");
  ASSERT_TRUE(test::wait_until(test::deadline_in(),
                               [&] { return web.snapshot("key.bin") != main_screen; }));
  const std::string monitor = same_everywhere(tab, console);
  std::string letters;
  for (size_t at = 0; at < monitor.size(); at += 2) letters += monitor[at];
  EXPECT_NE(letters.find("Monitor Window"), std::string::npos) << "ALT-V did not bring it up:\n"
                                                               << letters;
  EXPECT_EQ(browser.evaluate(tab, "document.getElementById('alt').getAttribute('aria-pressed')"),
            "false")
      << "Alt holds for one letter only";
  EXPECT_EQ(browser.evaluate(tab, "document.getElementById('typing').value"), "");
  browser.evaluate(tab, "document.querySelector('[data-key=PGDN]').click()");
  ASSERT_TRUE(
      test::wait_until(test::deadline_in(), [&] { return web.snapshot("key.bin") != monitor; }));
  EXPECT_NE(same_everywhere(tab, console), monitor);
}

// A console larger than a module's screen is drawn whole, at the size its
// frames give.
TEST_F(WebBrowser, ALargerConsoleIsDrawnAtItsSize) {
  console_size = "132x50";
  std::string error;
  ASSERT_TRUE(web.start(bbs, {"--console-size", console_size}, &error)) << error;
  test::attached_console console(bbs);
  const std::string tab = live_tab();
  ASSERT_FALSE(tab.empty());
  EXPECT_EQ(same_everywhere(tab, console).size(), 132u * 50 * 2);
}

TEST_F(WebBrowser, WithoutTheTokenThePageSaysItIsNotAllowed) {
  std::string error;
  ASSERT_TRUE(web.start(bbs, {}, &error)) << error;
  const std::string tab = browser.open_tab("http://127.0.0.1:" + std::to_string(web.port) + "/");
  ASSERT_FALSE(tab.empty());
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] {
    return state_text(tab).find("Not allowed (401)") != std::string::npos;
  })) << state_text(tab);
  EXPECT_NE(web.audit().find("Web request refused 127.0.0.1 over the web: no session (401)"),
            std::string::npos)
      << web.audit();
}

// The page finds the host again by itself once it is back, on the same
// port, with the token it was opened with.
TEST_F(WebBrowser, ThePageReconnectsWhenTheHostRestarts) {
  std::string error;
  ASSERT_TRUE(web.start(bbs, {}, &error)) << error;
  const std::string tab = live_tab();
  ASSERT_FALSE(tab.empty());
  const int port = web.port;
  web.stop();
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] {
    return state_text(tab).find("Disconnected") != std::string::npos;
  })) << state_text(tab);
  test::web_host again;
  ASSERT_TRUE(again.start(bbs, {}, &error, "127.0.0.1:" + std::to_string(port))) << error;
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] { return state_text(tab) == "Live"; }))
      << state_text(tab);
}

}  // namespace
