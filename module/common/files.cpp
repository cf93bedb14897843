#include "common/files.h"

#include "host/majorbbs.h"

int16_t file_exists(const char* name) { return find_file(name, 0) != 0 ? 1 : 0; }
