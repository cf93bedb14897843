// A folder outside the layer order.
#include "host/majorbbs.h"
