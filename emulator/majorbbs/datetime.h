// Reading back the host's date text ("DD-Mon-YY", date_text's). Internal to
// MAJORBBS.
#pragma once

#include <cstdint>

namespace datetime {

// The packed date (today()'s form) of a "DD-Mon-YY" text, years from 80
// being 19xx; 0 when the text is no such date.
uint16_t date_of_text(const char* text);

}  // namespace datetime
