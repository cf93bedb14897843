# Every library the build takes from the system, found once here and included
# by the root CMakeLists.txt before any subdirectory, so each imported target
# is visible to the whole tree without being made GLOBAL. Each target links
# what its own sources include; nothing reaches a library through a neighbour.
# The Debian packages that provide these are listed in scripts/common.sh.

find_package(PkgConfig REQUIRED)

# The host's loop (and every part that joins it).
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
# Passwords: the host's accounts, the callers' lines, the tools' accounts.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The SSH line's server side and the tools' and tests' SSH client side.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
# The telnet line's protocol.
pkg_check_modules(LIBTELNET REQUIRED IMPORTED_TARGET libtelnet)
# The callers' screens the sysop watches.
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
# Key decoding on the sysop's terminal.
pkg_check_modules(TERMKEY REQUIRED IMPORTED_TARGET termkey)
# The web console's HTTP and WebSockets (its libuv event library joins the
# host's loop).
pkg_check_modules(LWS REQUIRED IMPORTED_TARGET libwebsockets)
# The host's publishing to an MQTT broker and vantor-log's view of it.
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
# vantor-log's patterns.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# vantor-screenshot's pictures.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

# The programs' command lines.
find_package(CLI11 CONFIG REQUIRED)
# vantor-log's JSON output.
find_package(nlohmann_json 3 REQUIRED)
# The tests and the benchmarks, unless the build is only for running the
# host (./scripts/run on a machine without the test tools, the package).
option(VANTOR_TESTS "Build the tests and the benchmarks" ON)
if(VANTOR_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()
