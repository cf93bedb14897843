// A layer including one above it in angle brackets, beside a system header.
#include <sys/types.h>
#include <logs/upward.h>
