# Installs the header, the library, tallowmere.pc and a CMake package, so
# that find_package(tallowmere) gives tallowmere::tallowmere.
include(CMakePackageConfigHelpers)

install(TARGETS tallowmere EXPORT tallowmereTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tallowmere.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TALLOWMERE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tallowmere)
install(EXPORT tallowmereTargets NAMESPACE tallowmere:: DESTINATION ${TALLOWMERE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tallowmereConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tallowmereConfig.cmake INSTALL_DESTINATION ${TALLOWMERE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tallowmereConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tallowmereConfig.cmake
  ${PROJECT_BINARY_DIR}/tallowmereConfigVersion.cmake DESTINATION ${TALLOWMERE_CMAKE_DIR})

# The .pc file finds its prefix relative to itself, so the tree can be moved.
file(RELATIVE_PATH TALLOWMERE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tallowmere.pc.in ${PROJECT_BINARY_DIR}/tallowmere.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tallowmere.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
