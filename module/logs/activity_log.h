// The activity log: one line per data-pane event, in a file with a header.
#pragma once

#include <cstdint>

inline constexpr const char* activity_log_file = "QD_VN.LOG";

void log_activity(const char* file_name, const char* user_id, uint16_t channel, int16_t status,
                  const char* data);
