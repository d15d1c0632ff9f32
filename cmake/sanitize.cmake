# AddressSanitizer and UndefinedBehaviorSanitizer for the Linux leg.
#
# Every target is compiled with both.  Executables link the sanitizer
# runtimes; the plug-in is linked without default libraries, so its
# references to the runtimes stay undefined and resolve from the program
# that loads it, as its references to the host entry points do.
if(WIN32)
  message(FATAL_ERROR "DORNA_SANITIZE is for the Linux leg")
endif()
# The sanitizer preset compiles at -O1 -g1 (CMakePresets.json): half the
# compile time of -O2 -g, and line tables are all its reports need.
# DORNA_SANITIZE_ADDRESS=OFF leaves AddressSanitizer out.
if(DORNA_SANITIZE_ADDRESS)
  set(sanitizers address,undefined)
else()
  set(sanitizers undefined)
endif()
set(DORNA_SANITIZE_FLAGS -fsanitize=${sanitizers} -fno-sanitize=vptr
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${DORNA_SANITIZE_FLAGS})
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -fsanitize=${sanitizers}")
