# What `make dist` ships, through CPack.
#   Windows build: PelkoCRT-<version>-win64.zip with PelkoCRT.aex and the
#   install note.
#   Linux build: pelko-crt_<version>_amd64.deb with pelko-crt on the PATH,
#   the module and its property list in /usr/lib/pelko-crt (where pelko-crt
#   looks, beside ../lib of its own folder), the frei0r filter pelko_crt.so
#   in /usr/lib/frei0r-1 (where ffmpeg and MLT look) with its panels for
#   Kdenlive (/usr/share/kdenlive/effects) and Shotcut
#   (/usr/share/shotcut/qml/filters/pelko_crt), the image-effect plug-in
#   bundle in /usr/OFX/Plugins (where Resolve, Nuke, Natron and the other
#   hosts of that standard look on Linux), and the README.
#   `make dist` zips the bundle itself apart, with both platforms' binaries.
#   ARM build: pelko-crt_<version>_arm64.deb with the module, its property
#   list and the README in the same places; the command line, the frei0r
#   filter and the bundle are not cross-built (they need the build machine's
#   libraries and hosts to be tested in).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pelko")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A CRT television filmed by a camera: signal, tube, glitches.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

if(WIN32)
  install(TARGETS PelkoCRT LIBRARY DESTINATION . RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/INSTALL-windows.txt DESTINATION . RENAME INSTALL.txt)
  set(CPACK_PACKAGE_NAME PelkoCRT)
  set(CPACK_PACKAGE_FILE_NAME PelkoCRT-${PROJECT_VERSION}-win64)
  set(CPACK_GENERATOR ZIP)
else()
  if(TARGET pelko-crt)
    install(TARGETS pelko-crt RUNTIME DESTINATION bin)
  endif()
  install(TARGETS PelkoCRT LIBRARY DESTINATION lib/pelko-crt)
  install(FILES ${CMAKE_BINARY_DIR}/plugin/PelkoCRT.pipl DESTINATION lib/pelko-crt)
  if(TARGET pelko_crt)
    install(TARGETS pelko_crt LIBRARY DESTINATION lib/frei0r-1)
    install(FILES ${PELKO_PANELS_DIR}/frei0r_pelko_crt.xml DESTINATION share/kdenlive/effects)
    install(FILES ${PELKO_PANELS_DIR}/pelko_crt/meta.qml ${PELKO_PANELS_DIR}/pelko_crt/ui.qml
            DESTINATION share/shotcut/qml/filters/pelko_crt)
  endif()
  if(TARGET PelkoCRT_ofx AND NOT CMAKE_CROSSCOMPILING)
    # Absolute: hosts look in /usr/OFX/Plugins whatever the package's prefix.
    set(_bundle OFX/Plugins/PelkoCRT.ofx.bundle/Contents)
    install(TARGETS PelkoCRT_ofx LIBRARY DESTINATION ${_bundle}/${PELKO_OFX_ARCH})
    install(FILES ${PELKO_OFX_BUNDLE}/Contents/Info.plist DESTINATION ${_bundle})
    install(DIRECTORY ${PELKO_OFX_BUNDLE}/Contents/Resources DESTINATION ${_bundle})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/pelko-crt)
  set(CPACK_PACKAGE_NAME pelko-crt)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pelko CRT developers")
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The effect module and its property list, for 64-bit ARM Linux. \
The pelko-crt command and the frei0r filter are in the amd64 package only.")
    # dpkg-shlibdeps reads the package database, which knows no arm64
    # libraries on the build machine. The module's newest symbol versions
    # are GLIBC_2.33, GLIBCXX_3.4.29 (GCC 11) and GCC_4.2.0; .ci/check-dist
    # fails if a build needs newer ones than these.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.33), libstdc++6 (>= 11), libgcc-s1 (>= 4.2)")
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    # Shared libraries (OpenImageIO and what it needs) from the binaries;
    # ffmpeg is run as a program.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
  endif()
endif()
include(CPack)
