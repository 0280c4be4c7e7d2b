# Installation: the shared library with its soname links, the header, the
# command-line tool, a pkg-config file and a CMake package that gives the
# imported target tandrel::tandrel.
include(CMakePackageConfigHelpers)

set(TANDREL_INSTALL_TARGETS tandrel)
if(TANDREL_STATIC)
  list(APPEND TANDREL_INSTALL_TARGETS tandrel_static)
endif()

install(TARGETS ${TANDREL_INSTALL_TARGETS} EXPORT tandrelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/tandrel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The installed tool finds the library relative to its own place
# ($ORIGIN/../lib), so it runs from any prefix, also after the installed
# tree is moved, without LD_LIBRARY_PATH or ldconfig. (The build tree's
# tool keeps the build's own run path.)
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  file(RELATIVE_PATH TANDREL_BIN_TO_LIB "/p/${CMAKE_INSTALL_BINDIR}" "/p/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(tandrel_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${TANDREL_BIN_TO_LIB}")
else()
  set_target_properties(tandrel_cli PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
endif()
install(TARGETS tandrel_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(TANDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tandrel)
install(EXPORT tandrelTargets NAMESPACE tandrel:: DESTINATION ${TANDREL_CMAKE_DIR})
configure_package_config_file(cmake/tandrelConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/tandrelConfig.cmake"
  INSTALL_DESTINATION ${TANDREL_CMAKE_DIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/tandrelConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tandrelConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/tandrelConfigVersion.cmake"
        DESTINATION ${TANDREL_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so the
# installed tree can be moved or installed with --prefix at install time.
file(RELATIVE_PATH TANDREL_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" TANDREL_PC_UP "${TANDREL_PC_UP}")
set(TANDREL_PC_PREFIX "\${pcfiledir}/${TANDREL_PC_UP}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TANDREL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(TANDREL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TANDREL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(TANDREL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/tandrel.pc.in "${CMAKE_CURRENT_BINARY_DIR}/tandrel.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tandrel.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
