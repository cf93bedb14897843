// The module-wide state; start-up fills it, every part reads it.
#include "common/monitor_state.h"

settings_words monitor_settings;
int16_t settings_dirty;
char teleconference_name[32];
host_mcv* mcv_file;
