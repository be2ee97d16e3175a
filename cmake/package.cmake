# The installed package: headers, the libraries (each lib<name>.so with its SOVERSION, the error-code
# module as libhalyx_system.a), CMake's halyx:: imported targets and a pkg-config file per library.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/halyx/config.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/halyx)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/halyx)
install(EXPORT halyxTargets NAMESPACE halyx:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/halyxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/halyxConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/halyxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/halyxConfig.cmake ${PROJECT_BINARY_DIR}/halyxConfigVersion.cmake
  DESTINATION ${config_dir})
