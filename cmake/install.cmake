# `cmake --install` and the Debian package: the programs in bin/, the host
# libraries and both builds of the module under lib/vantor/, the bundled
# defaults under share/vantor/, the systemd unit, its user and its state
# directory. The build tree has the same layout and the same run paths,
# relative to each binary ($ORIGIN), so the tree works wherever it is put:
# the programs' ($ORIGIN/../lib/vantor) are the top CMakeLists.txt's.
set(VANTOR_HOST_LIBRARIES MAJORBBS GALGSBL GALETL GALMSG DOSCALLS PHAPI)
set(VANTOR_PROGRAMS bbs-host bbs-password-worker vantor-log vantor-load vantor-echo-floor)

set_target_properties(${VANTOR_HOST_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(QD_VN_full QD_VN_plain PROPERTIES INSTALL_RPATH "$ORIGIN/../..")

install(TARGETS ${VANTOR_PROGRAMS} RUNTIME DESTINATION bin)
install(TARGETS ${VANTOR_HOST_LIBRARIES} LIBRARY DESTINATION lib/vantor)
install(TARGETS QD_VN_full LIBRARY DESTINATION lib/vantor/modules/full)
install(TARGETS QD_VN_plain LIBRARY DESTINATION lib/vantor/modules/plain)
install(FILES ${BUNDLED_DEFAULTS} ${PROJECT_BINARY_DIR}/share/QD_VN.BIN DESTINATION share/vantor)
install(FILES README.md ARCHITECTURE.md DESTINATION share/doc/vantor)

# The unit names the program where this install puts it (the prefix of
# `cmake --install --prefix`, or the package's /usr): written at install time.
install(CODE "set(VANTOR_UNIT_SOURCE \"${PROJECT_SOURCE_DIR}/docs/bbs-host.service\")")
install(SCRIPT cmake/install_unit.cmake)
install(FILES packaging/sysusers.conf DESTINATION lib/sysusers.d RENAME bbs-host.conf)
install(FILES packaging/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME bbs-host.conf)

# The package: vantor_VERSION_amd64.deb, its dependencies found from the
# libraries the binaries link (dpkg-shlibdeps), its maintainer scripts making
# the user, starting the service where systemd runs, and on purge removing
# the state directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package installs where the build was configured to (./scripts/package:
# /usr), so that the unit names the program where it is.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "Vantor sysop <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live monitor window for a multi-line bulletin-board host")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantor is a live monitor window for the system operator of a multi-line bulletin-board host,
with bbs-host, the emulated host that runs it and serves telnet and SSH callers.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Where dpkg-shlibdeps finds the package's own libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CPACK_PACKAGING_INSTALL_PREFIX}/lib/vantor)
# What the web console loads by name, which dpkg-shlibdeps cannot see: the
# libuv event library libwebsockets joins the host's loop through, and the
# VGA font its page is drawn with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, libwebsockets-evlib-uv, console-data")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
