// The emulated host reaching into the module, quoted and in angle brackets.
#include "host/majorbbs.h"
#include "window/cells.h"
#include <lifecycle/qd_vn.h>
