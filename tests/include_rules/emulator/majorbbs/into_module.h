// The emulated host reaching into the module, quoted and in angle brackets.
#include <lifecycle/qd_vn.h>

#include "host/majorbbs.h"
#include "window/cells.h"
