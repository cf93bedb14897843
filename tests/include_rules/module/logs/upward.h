// A layer including the one above it.
#include "window/cells.h"
