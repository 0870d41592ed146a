# Installation: the library, its header, the platform stand-ins, tavikctl, the
# sample data store, pkg-config files and a CMake package (written from the
# .in templates beside this file), laid out by GNUInstallDirs. The pkg-config
# files and the package locate the prefix from their own place, so an
# installed tree may be moved as a whole.
include(CMakePackageConfigHelpers)

set(TAVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kro_sm_tavik)
set(TAVIK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS kro_sm_tavik
  EXPORT kro_sm_tavik_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The stand-ins have an export set of their own, so that the library's package
# works where they are not installed (they are packaged apart from it).
install(TARGETS standin_services standin_datastore standin_xmlsup
  EXPORT kro_sm_tavik_standin_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kro_sm_tavik.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET tavikctl)
  install(TARGETS tavikctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/tavikctl/tavikctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The way into a central collector, inactive until an operator copies it.
  install(FILES
    ${PROJECT_SOURCE_DIR}/tools/tavikctl/collector/tavik-logship.service
    ${PROJECT_SOURCE_DIR}/tools/tavikctl/collector/rsyslog-sender.conf
    ${PROJECT_SOURCE_DIR}/tools/tavikctl/collector/rsyslog-receiver.conf
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kro-sm-tavik-tools/collector)
  # tavikctl ship: its unit and the receivers, also inactive until copied.
  install(FILES
    ${PROJECT_SOURCE_DIR}/tools/tavikctl/ship/tavik-ship@.service
    ${PROJECT_SOURCE_DIR}/tools/tavikctl/ship/receivers/tavik-relp-00-shared.conf
    ${PROJECT_SOURCE_DIR}/tools/tavikctl/ship/receivers/tavik-relp-file.conf
    ${PROJECT_SOURCE_DIR}/tools/tavikctl/ship/receivers/tavik-relp-pgsql.conf
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kro-sm-tavik-tools/ship)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/sample-store/ DESTINATION ${TAVIK_SAMPLE_STORE_RELDIR})

# ---- pkg-config: the library, and the stand-in platform it imports from ----
# A system package has a fixed prefix, and pkg-config then recognises the
# system folders in the flags and leaves them out.
option(TAVIK_RELOCATABLE_PC "pkg-config files find the prefix from their own place" ON)
if(TAVIK_RELOCATABLE_PC)
  file(RELATIVE_PATH tavik_pc_to_prefix
    ${CMAKE_INSTALL_PREFIX}/${TAVIK_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" tavik_pc_to_prefix "${tavik_pc_to_prefix}")
  set(tavik_pc_prefix "\${pcfiledir}/${tavik_pc_to_prefix}")
else()
  set(tavik_pc_prefix "${CMAKE_INSTALL_PREFIX}")
endif()
foreach(pc kro_sm_tavik kro_sm_tavik-standin)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/kro_sm_tavik.pc
  ${PROJECT_BINARY_DIR}/pkgconfig/kro_sm_tavik-standin.pc
  DESTINATION ${TAVIK_INSTALL_PKGCONFIGDIR})

# ---- CMake package: find_package(kro_sm_tavik) -----------------------------
install(EXPORT kro_sm_tavik_targets
  NAMESPACE kro_sm_tavik::
  FILE kro_sm_tavikTargets.cmake
  DESTINATION ${TAVIK_INSTALL_CMAKEDIR})
install(EXPORT kro_sm_tavik_standin_targets
  NAMESPACE kro_sm_tavik::
  FILE kro_sm_tavikStandinTargets.cmake
  DESTINATION ${TAVIK_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kro_sm_tavikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/kro_sm_tavikConfig.cmake
  INSTALL_DESTINATION ${TAVIK_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR TAVIK_SAMPLE_STORE_RELDIR)
# The version file also refuses a consumer of the other word size (32 or 64 bits).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/kro_sm_tavikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/kro_sm_tavikConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/kro_sm_tavikConfigVersion.cmake
  DESTINATION ${TAVIK_INSTALL_CMAKEDIR})
