# Installs the library as a CMake package, so another model can
#   find_package(Ombrix REQUIRED)
#   target_link_libraries(my_model PRIVATE Ombrix::ombrix)
# and draw rain year by year through Ombrix / RAINPARAMETERS.
include(CMakePackageConfigHelpers)

set(OMBRIX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ombrix)

install(TARGETS ombrix_rng ombrix_model EXPORT OmbrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${OMBRIX_PUBLIC_MODEL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ombrix)
install(FILES ${OMBRIX_PUBLIC_RNG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ombrix/rng)
install(TARGETS ombrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT OmbrixTargets NAMESPACE Ombrix:: DESTINATION ${OMBRIX_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OmbrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OmbrixConfig.cmake INSTALL_DESTINATION ${OMBRIX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OmbrixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OmbrixConfig.cmake ${PROJECT_BINARY_DIR}/OmbrixConfigVersion.cmake
  DESTINATION ${OMBRIX_INSTALL_CMAKEDIR})
