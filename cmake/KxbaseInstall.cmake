# Install rules: the library, its public headers under include/kxbase/<subsystem>/,
# a CMake package (find_package(kxbase) -> kxbase::kxbase) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS kxbase EXPORT kxbaseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(header IN LISTS KXBASE_PUBLIC_HEADERS)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/source ${header})
  get_filename_component(folder ${relative} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kxbase/${folder})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/source/kxbase.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kxbase)

install(EXPORT kxbaseTargets NAMESPACE kxbase:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kxbase)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kxbaseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kxbaseConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kxbase)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kxbaseConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kxbaseConfig.cmake ${PROJECT_BINARY_DIR}/kxbaseConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kxbase)

# The way from the folder of kxbase.pc up to the prefix ("../.." for lib/pkgconfig).
file(RELATIVE_PATH KXBASE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KXBASE_PC_TO_PREFIX "${KXBASE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kxbase.pc.in ${PROJECT_BINARY_DIR}/kxbase.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kxbase.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
