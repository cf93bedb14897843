// One entry as the JSON object `vantor-log --json` writes for it, shared with
// the host's publisher so an event reads the same from a file and from a
// broker.
#pragma once

#include <string>
#include <string_view>

#include "tools/log/entry.h"

namespace vlog {

// Appends {"date","time","user","channel","status","kind","data"} (with
// "host" first when `host` is not empty) and no line end. The user and data
// are code page 437, written as the glyphs the PC shows, in UTF-8; the host
// name is taken as UTF-8 and escaped as JSON needs.
void append_entry_json(std::string* out, const log_entry& entry, std::string_view host = {});

}  // namespace vlog
