# Memory that runs out while a drawing is read: under a cap on the address
# space (ulimit -v), a single run and a convert of a drawing too large for
# it end with "FILE: out of memory (...)", exit code 1 and nothing written;
# a batch of it and a small drawing writes the small one and names the
# large one as failed.  PROGRAM, PLUGIN, SOURCE and WORK are given.  Where
# the program cannot start under the cap at all (an emulator, a sanitizer
# that reserves its shadow memory), the test is skipped (it says so).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/in ${WORK}/out)
set(failures "")
# About 40 MB of LINEs: some 350 MB of memory as a drawing.
set(head "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n")
string(REPEAT "0\nLINE\n8\n0\n62\n1\n10\n1\n20\n2\n11\n3\n21\n4\n" 900000 body)
file(WRITE ${WORK}/in/large.dxf "${head}${body}0\nENDSEC\n0\nEOF\n")
set(body "")
file(COPY_FILE ${SOURCE}/examples/floorplan.json ${WORK}/in/small.json)
file(WRITE ${WORK}/c2lw.xps "C2LW\n1\n0.5\n")
set(cap 200000)  # KiB

function(capped out_var)
  execute_process(COMMAND sh -c "ulimit -v ${cap} && exec \"$@\"" sh ${PROGRAM} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${out_var}_rc ${rc} PARENT_SCOPE)
  set(${out_var}_out "${stdout}" PARENT_SCOPE)
  set(${out_var}_err "${stderr}" PARENT_SCOPE)
endfunction()

capped(start run ${WORK}/c2lw.xps --drawing ${WORK}/in/small.json --out ${WORK}/out/start.json --plugin ${PLUGIN})
if(NOT start_rc EQUAL 0)
  message("skipped: xphost does not run under a cap of ${cap} KiB here (${start_rc}: ${start_err})")
  return()
endif()

function(expect what)
  if(NOT (${ARGN}))
    set(failures "${failures}\n${what}" PARENT_SCOPE)
  endif()
endfunction()

set(oom "^${WORK}/in/large.dxf: out of memory \\([a-z0-9 ]+\\)\n")
capped(one run ${WORK}/c2lw.xps --drawing ${WORK}/in/large.dxf --out ${WORK}/out/one.dxf --plugin ${PLUGIN})
expect("run: exit code 1, got ${one_rc}" one_rc EQUAL 1)
expect("run: expected /${oom}/, got \"${one_err}\"" one_err MATCHES "${oom}")
capped(conv convert ${WORK}/in/large.dxf ${WORK}/out/conv.json)
expect("convert: exit code 1, got ${conv_rc}" conv_rc EQUAL 1)
expect("convert: expected /${oom}/, got \"${conv_err}\"" conv_err MATCHES "${oom}")

capped(batch run ${WORK}/c2lw.xps --drawing ${WORK}/in --out-dir ${WORK}/out/batch --plugin ${PLUGIN} -j 1)
expect("batch: exit code 1, got ${batch_rc}: ${batch_err}" batch_rc EQUAL 1)
expect("batch: the large drawing is named with the message, got \"${batch_out}\""
       batch_out MATCHES "large.dxf: FAILED: [^\n]*large.dxf: out of memory \\(")
expect("batch: the small drawing is written" EXISTS ${WORK}/out/batch/small.json)

file(GLOB left ${WORK}/out/one* ${WORK}/out/conv* ${WORK}/out/batch/large* ${WORK}/out/batch/*.tmp-*)
if(left)
  set(failures "${failures}\nnothing written for the large drawing, found: ${left}")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
