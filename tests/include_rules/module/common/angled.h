// A layer including one above it in angle brackets, beside a system header.
#include <logs/upward.h>
#include <sys/types.h>
