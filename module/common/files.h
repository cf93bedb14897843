// File questions the start-up, the clean-up and the logs all ask the host.
#pragma once

#include <cstdint>

// 1 when a plain file of that name exists, else 0.
int16_t file_exists(const char* name);
