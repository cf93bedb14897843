// The web console's one page: HTML, its style and its script, built into the
// program. The script draws the console's cells on a canvas with the VGA font
// and palette it is given here, as vantor-screenshot does, and sends the
// keys typed back; both are inline, allowed by their hashes in a strict
// Content-Security-Policy.
#pragma once

#include <string>

#include "emulator/charset/vga_font.h"

namespace web {

struct page {
  std::string html;
  std::string content_security_policy;
};

// The page with `font`, the VGA palette and the console's key codes in its
// script.
page make_page(const charset::vga_font& font);

}  // namespace web
