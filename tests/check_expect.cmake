# Runs `xphost check` on a broken plug-in: it must fail, and one of its
# lines must match EXPECT.
set(cmd ${PROGRAM} check --plugin ${PLUGIN} --timeout 3 --cycles 3)
if(EMULATOR)
  set(cmd ${EMULATOR} ${cmd})
endif()
execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "xphost check passed a broken plug-in")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "no line matches: ${EXPECT}\n${err}")
endif()
