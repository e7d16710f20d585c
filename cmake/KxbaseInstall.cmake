# Install rules: the library, its public headers under include/kxbase/<subsystem>/ (the top
# headers and the version header in include/kxbase), a CMake package (find_package(kxbase) ->
# kxbase::kxbase), a pkg-config file, and the licence, README, change log and examples under
# share/doc/kxbase.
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
install(FILES ${KXBASE_TOP_HEADERS} ${KXBASE_BUILD_INCLUDE}/kxbase/KxVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kxbase)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h")

install(EXPORT kxbaseTargets NAMESPACE kxbase:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kxbase)
# The build tree is a package as well: find_package(kxbase) with kxbase_DIR set to the build.
export(EXPORT kxbaseTargets NAMESPACE kxbase:: FILE ${PROJECT_BINARY_DIR}/kxbaseTargets.cmake)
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
# Its Cflags: the same include folders as the CMake target's, relative to ${includedir}.
set(KXBASE_PC_CFLAGS "-I\${includedir} -I\${includedir}/kxbase")
foreach(subsystem IN LISTS KXBASE_SUBSYSTEMS)
  string(APPEND KXBASE_PC_CFLAGS " -I\${includedir}/kxbase/${subsystem}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kxbase.pc.in ${PROJECT_BINARY_DIR}/kxbase.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kxbase.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
