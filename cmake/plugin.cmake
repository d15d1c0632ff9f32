# dorna_plugin(TARGET HOST_MODULE TEST_BUILD): the plug-in library.
#
# Windows: a PE32 DLL with DllMain as its entry point, no exports, no C
# runtime of its own, importing the host entry points by name from
# HOST_MODULE.  Linux: a shared object that defines no dynamic symbol;
# its references to the host stay undefined and are resolved from the
# host executable.  TEST_BUILD adds the seams only tests use.

set(DORNA_PLUGIN_SOURCES
  ${CMAKE_SOURCE_DIR}/frame/registry.cpp
  ${CMAKE_SOURCE_DIR}/frame/requests.cpp
  ${CMAKE_SOURCE_DIR}/frame/slots.cpp
  ${CMAKE_SOURCE_DIR}/drawing/patterns.cpp
  ${CMAKE_SOURCE_DIR}/drawing/layers.cpp
  ${CMAKE_SOURCE_DIR}/commands/attributes.cpp
  ${CMAKE_SOURCE_DIR}/commands/layers.cpp
  ${CMAKE_SOURCE_DIR}/commands/texts.cpp
  ${CMAKE_SOURCE_DIR}/commands/settings.cpp
  ${CMAKE_SOURCE_DIR}/commands/macros.cpp
)

function(dorna_plugin target host_module test_build)
  if(WIN32)
    set(platform_source ${CMAKE_SOURCE_DIR}/platform/win32.cpp)
  else()
    set(platform_source ${CMAKE_SOURCE_DIR}/platform/posix.cpp)
  endif()
  add_library(${target} SHARED ${DORNA_PLUGIN_SOURCES} ${platform_source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                            VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics)
  if(test_build)
    target_compile_definitions(${target} PRIVATE DORNA_TEST_CLOCK)
  endif()
  if(WIN32)
    set(DORNA_HOST_MODULE ${host_module})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/host-imports.def.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${target}-host.def @ONLY)
    set(implib ${CMAKE_CURRENT_BINARY_DIR}/lib${target}-host.a)
    add_custom_command(OUTPUT ${implib}
      COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_CURRENT_BINARY_DIR}/${target}-host.def -l ${implib}
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${target}-host.def
      COMMENT "Import library for the entry points of ${host_module}")
    add_custom_target(${target}-implib DEPENDS ${implib})
    add_dependencies(${target} ${target}-implib)
    target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables)
    target_link_options(${target} PRIVATE -nostdlib -Wl,-e,_DllMain@12
                        -Wl,--exclude-all-symbols -Wl,--disable-auto-import)
    target_link_libraries(${target} PRIVATE ${implib} kernel32 user32 shlwapi msvcrt gcc)
  else()
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/plugin.version -nodefaultlibs)
    target_link_libraries(${target} PRIVATE c dl gcc)
  endif()
endfunction()
