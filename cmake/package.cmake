# What a user installs: `cmake --install` and CPack.  Windows: a ZIP; Linux:
# a .tar.gz.  Each holds the plug-in, xphost (which finds the plug-in beside
# itself), the docs, the example and the licences.  The host variant without SetPickA is a
# test tool and stays out.
if(WIN32)
  set(DORNA_PACKAGE_SYSTEM "windows-x86")
  set(CPACK_GENERATOR "ZIP")
else()
  set(DORNA_PACKAGE_SYSTEM "linux-i386")
  set(CPACK_GENERATOR "TGZ")
endif()

install(TARGETS dorna LIBRARY DESTINATION . RUNTIME DESTINATION .)
install(TARGETS xphost RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
# The licence, and those of the libraries compiled into xphost.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/THIRD-PARTY.md DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/LICENSES/ DESTINATION LICENSES)
install(FILES ${CMAKE_SOURCE_DIR}/xphost/README.md DESTINATION docs RENAME xphost.md)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs)
# The example drawings and sessions, not the scripts that make them.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION examples
        FILES_MATCHING PATTERN "*.xps" PATTERN "*.json" PATTERN "*.dxf")

set(CPACK_PACKAGE_NAME "dorna")
set(CPACK_PACKAGE_VENDOR "Dorna")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dorna: a command plug-in for drawings, and xphost to run it")
set(CPACK_PACKAGE_FILE_NAME "dorna-${PROJECT_VERSION}-${DORNA_PACKAGE_SYSTEM}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
