// PHAPI's inner side: writable aliases of code pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace phapi {
// Makes (once per page) a writable alias of the page or pages holding the
// five bytes at `code` and gives the alias address of `code` itself.
// 0 on success, else an extender error code and *alias untouched.
uint16_t make_code_alias(void* code, void** alias);
size_t code_alias_pages();
}  // namespace phapi
