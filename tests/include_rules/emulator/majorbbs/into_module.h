// The emulated host reaching into the module.
#include "host/majorbbs.h"
#include "window/cells.h"
