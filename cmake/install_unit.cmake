# Run by `cmake --install` (and by CPack): installs the systemd unit
# VANTOR_UNIT_SOURCE as lib/systemd/system/bbs-host.service with its
# ExecStart= naming bin/bbs-host under the prefix being installed to.
file(READ "${VANTOR_UNIT_SOURCE}" unit)
string(REPLACE "ExecStart=/usr/bin/" "ExecStart=${CMAKE_INSTALL_PREFIX}/bin/" unit "${unit}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
message(STATUS "Installing: ${target}/bbs-host.service")
file(MAKE_DIRECTORY "${target}")
file(WRITE "${target}/bbs-host.service" "${unit}")
file(CHMOD "${target}/bbs-host.service" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
