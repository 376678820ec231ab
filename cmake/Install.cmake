# What `cmake --install` puts under the prefix: the C header and the header-only C++
# interface over it, the versioned shared library, a pkg-config file, a CMake package
# giving mp4player::mp4player, the Python package and the licence (GPL-2.0-or-later). Everything found through them is relocatable: the files locate one
# another by their relative places, so an install moved elsewhere still works.
include(CMakePackageConfigHelpers)

set(MP4_PYTHON_INSTALL_DIR "lib/python3/dist-packages" CACHE STRING
  "Where the Python package goes, relative to the install prefix")
set(MP4_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/mp4player")
set(MP4_PKGCONFIG_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(FILES ${PROJECT_SOURCE_DIR}/include/mp4player/mp4player.h ${PROJECT_SOURCE_DIR}/include/mp4player/Mp4Player.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mp4player)
install(TARGETS mp4player EXPORT mp4playerTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The licence beside the documentation, as Debian packages keep it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mp4player)

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH MP4_PC_PREFIX "/root/${MP4_PKGCONFIG_INSTALL_DIR}" "/root")
string(REGEX REPLACE "/$" "" MP4_PC_PREFIX "${MP4_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/mp4player.pc.in ${PROJECT_BINARY_DIR}/mp4player.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mp4player.pc DESTINATION ${MP4_PKGCONFIG_INSTALL_DIR})

# CMake: find_package(mp4player) and target mp4player::mp4player.
install(EXPORT mp4playerTargets NAMESPACE mp4player:: DESTINATION ${MP4_CMAKE_INSTALL_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mp4playerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mp4playerConfig.cmake INSTALL_DESTINATION ${MP4_CMAKE_INSTALL_DIR})
# 0.x releases promise nothing across minor versions.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mp4playerConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mp4playerConfig.cmake ${PROJECT_BINARY_DIR}/mp4playerConfigVersion.cmake
  DESTINATION ${MP4_CMAKE_INSTALL_DIR})

# Python: the package, and beside it where the library lies relative to it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/mp4player DESTINATION ${MP4_PYTHON_INSTALL_DIR}
  PATTERN __pycache__ EXCLUDE)
file(RELATIVE_PATH MP4_PY_TO_LIB "/root/${MP4_PYTHON_INSTALL_DIR}/mp4player" "/root/${CMAKE_INSTALL_LIBDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/installed_library.py.in
  ${PROJECT_BINARY_DIR}/python/_installed.py @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py DESTINATION ${MP4_PYTHON_INSTALL_DIR}/mp4player)
