# Batch runs of `xphost run`.  A batch over a folder of DXF and JSON
# drawings, with -j 1 and -j 4,
# writes the same files byte for byte as one run per drawing, and keeps the
# same transcripts; a malformed drawing, one the plug-in crashes on and one
# it hangs on fail alone, named, and nothing is written for them.
# PROGRAM, EMULATOR, PLUGIN (the test plug-in that crashes and hangs on
# some drawings), SOURCE and WORK are given.
file(REMOVE_RECURSE ${WORK})
# A session for any drawing: no layer names that a drawing may lack.
set(script ${WORK}/fix.xps)
file(WRITE ${script} "C2LW\n1\n0.5\nC2LS\n3\n2\nADDLAYER\nFURNITURE\nFIXLAYER\nFONTARIAL\nLIST\n")
set(in ${WORK}/in)
file(MAKE_DIRECTORY ${in}/sub)
# The project's DXF samples, ASCII and binary, the demo floor plan as JSON,
# and as DXF in a subfolder.
file(GLOB samples RELATIVE ${SOURCE}/tests/data/dxf ${SOURCE}/tests/data/dxf/*.dxf ${SOURCE}/tests/data/dxf/*.DXF)
set(drawings floorplan.json sub/floorplan.dxf)
foreach(f ${samples})
  file(COPY_FILE ${SOURCE}/tests/data/dxf/${f} ${in}/${f})
  list(APPEND drawings ${f})
endforeach()
file(COPY_FILE ${SOURCE}/examples/floorplan.json ${in}/floorplan.json)
file(COPY_FILE ${SOURCE}/examples/floorplan.dxf ${in}/sub/floorplan.dxf)
list(LENGTH drawings n)
set(small ezdxf-ASCII_R12.dxf)
set(failures "")

function(xphost out_var)
  set(cmd ${PROGRAM} ${ARGN})
  if(EMULATOR)
    set(cmd ${EMULATOR} ${cmd})
  endif()
  execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${out_var}_rc ${rc} PARENT_SCOPE)
  set(${out_var}_out "${stdout}" PARENT_SCOPE)
  set(${out_var}_err "${stderr}" PARENT_SCOPE)
endfunction()

function(expect what)
  if(NOT (${ARGN}))
    set(failures "${failures}\n${what}" PARENT_SCOPE)
  endif()
endfunction()

# One run per drawing: the reference.
foreach(d ${drawings})
  get_filename_component(dir ${WORK}/single/${d} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  xphost(one run ${script} --drawing ${in}/${d} --out ${WORK}/single/${d})
  expect("single run on ${d}: exit code 0, got ${one_rc}: ${one_err}" one_rc EQUAL 0)
  file(WRITE ${WORK}/single/${d}.txt "${one_out}")
endforeach()

foreach(j 1 4)
  set(out ${WORK}/j${j})
  xphost(b run ${script} --drawing ${in} --recursive --out-dir ${out} -j ${j} --transcripts ${WORK}/t${j})
  expect("-j ${j}: exit code 0, got ${b_rc}: ${b_err}" b_rc EQUAL 0)
  expect("-j ${j}: total line, got: ${b_out}" b_out MATCHES "\ntotal: ${n} drawings, ${n} succeeded, 0 failed;")
  expect("-j ${j}: floorplan's line, got: ${b_out}"
         b_out MATCHES "floorplan.json: ok: 1[0-9] entities changed, 1 layer added, 0 warnings\n")
  expect("-j ${j}: no progress line on a pipe for each drawing, got: ${b_err}"
         b_err MATCHES "\\[${n}/${n} done, 0 failures, [0-9:]+ elapsed\\] ")
  foreach(d ${drawings})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/single/${d} ${out}/${d} RESULT_VARIABLE diff)
    expect("-j ${j}: ${d} differs from its single run" diff EQUAL 0)
    file(READ ${WORK}/single/${d}.txt want)
    file(READ ${WORK}/t${j}/${d}.txt got)
    string(REPLACE "\r\n" "\n" want "${want}")
    string(REPLACE "\r\n" "\n" got "${got}")
    expect("-j ${j}: transcript of ${d} differs from its single run" want STREQUAL got)
  endforeach()
endforeach()

# Progress: none with --quiet; on a terminal one line redrawn in place.
xphost(q run ${script} --drawing ${in}/floorplan.json ${in}/${small} --quiet)
expect("--quiet: exit code 0, got ${q_rc}" q_rc EQUAL 0)
string(LENGTH "${q_err}" q_len)
expect("--quiet: standard error holds: ${q_err}" q_len EQUAL 0)
find_program(SCRIPT_PROGRAM script)
if(NOT EMULATOR AND SCRIPT_PROGRAM)
  execute_process(COMMAND ${SCRIPT_PROGRAM} -qec "${PROGRAM} run ${script} --drawing ${in}/floorplan.json ${in}/${small} -j 1"
                  /dev/null RESULT_VARIABLE tty_rc OUTPUT_VARIABLE tty_out)
  expect("terminal: exit code 0, got ${tty_rc}" tty_rc EQUAL 0)
  expect("terminal: no line redrawn in place: ${tty_out}" tty_out MATCHES "\r2/2 done, 0 failures, [0-9:]+ elapsed *\r?\n")
  expect("terminal: a plain progress line: ${tty_out}" NOT tty_out MATCHES "\\[[0-9]/2 done")
endif()

# A single run's report page.
xphost(page run ${WORK}/fix.xps --drawing ${in}/floorplan.json --report ${WORK}/one.html)
file(READ ${WORK}/one.html page)
expect("single run's report: no ok row" page MATCHES "floorplan.json</a></td><td[^>]*>ok<")
expect("single run's report: no change line" page MATCHES "changed #1: lwidth 0.35 -&gt. 0.5")

# An output over its input only when asked.
xphost(over run ${script} --drawing ${in}/floorplan.json ${in}/${small} --out-dir ${in})
expect("over the input: exit code 2, got ${over_rc}" over_rc EQUAL 2)
expect("over the input: message, got: ${over_err}" over_err MATCHES "floorplan.json would be written over its input")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE}/examples/floorplan.json ${in}/floorplan.json
                RESULT_VARIABLE diff)
expect("over the input: the input was changed" diff EQUAL 0)

# Two drawings of one name from two folders would be one output.
file(MAKE_DIRECTORY ${WORK}/twice)
file(COPY_FILE ${in}/floorplan.json ${WORK}/twice/floorplan.json)
xphost(twice run ${script} --drawing ${in}/floorplan.json ${WORK}/twice/floorplan.json --out-dir ${WORK}/tout)
expect("same output twice: exit code 2, got ${twice_rc}" twice_rc EQUAL 2)
expect("same output twice: message, got: ${twice_err}"
       twice_err MATCHES "floorplan.json and [^\n]*twice/floorplan.json would both be written to [^\n]*tout/floorplan.json")
expect("same output twice: something was written" NOT EXISTS ${WORK}/tout/floorplan.json)

# --in-place writes each output over its input.
file(MAKE_DIRECTORY ${WORK}/inplace)
file(COPY_FILE ${in}/floorplan.json ${WORK}/inplace/floorplan.json)
file(COPY_FILE ${in}/${small} ${WORK}/inplace/${small})
xphost(ip run ${script} --drawing ${WORK}/inplace --in-place --quiet)
expect("--in-place: exit code 0, got ${ip_rc}: ${ip_err}" ip_rc EQUAL 0)
foreach(d floorplan.json ${small})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/single/${d} ${WORK}/inplace/${d} RESULT_VARIABLE diff)
  expect("--in-place: ${d} is not its single run's output" diff EQUAL 0)
endforeach()

# Failures fail alone.
set(bad ${WORK}/bad)
file(MAKE_DIRECTORY ${bad})
file(READ ${SOURCE}/examples/floorplan.json plan)
file(WRITE ${bad}/good.json "${plan}")
string(REPLACE "\"color\": 2," "\"color\": 13," crash "${plan}")
file(WRITE ${bad}/crash.json "${crash}")
string(REPLACE "\"color\": 4," "\"color\": 14," hang "${plan}")
file(WRITE ${bad}/hang.json "${hang}")
string(SUBSTRING "${plan}" 0 200 cut)
file(WRITE ${bad}/cut.json "${cut}")
file(READ ${in}/${small} dxf)
string(SUBSTRING "${dxf}" 0 300 cut)
file(WRITE ${bad}/cut.dxf "${cut}")
file(WRITE ${WORK}/broken.xps "BROKEN\n1\n")
xphost(single run ${WORK}/broken.xps --drawing ${bad}/good.json --plugin ${PLUGIN} --out ${WORK}/good-single.json)
xphost(f run ${WORK}/broken.xps --drawing ${bad}/good.json ${bad}/crash.json ${bad}/hang.json ${bad}/cut.json
       ${bad}/cut.dxf ${bad}/missing.json --plugin ${PLUGIN} --out-dir ${WORK}/fout --timeout 3 -j 4 --report ${WORK}/report.html)
expect("failures: exit code 1, got ${f_rc}: ${f_err}" f_rc EQUAL 1)
foreach(row
    "good.json: ok: 0 entities changed, 0 layers added, 0 warnings"
    "crash.json: FAILED: crashed: [^\n]*last host call: DLScan"
    "hang.json: FAILED: timed out: [^\n]*last host call: DLScan"
    "cut.json: FAILED: [^\n]*cut.json:[0-9]+: malformed JSON"
    "cut.dxf: FAILED: [^\n]*cut.dxf:[0-9]+: "
    "missing.json: FAILED: [^\n]*missing.json: cannot read: No such file or directory"
    "total: 6 drawings, 1 succeeded, 5 failed;")
  expect("failures: no line /${row}/ in: ${f_out}" f_out MATCHES "${row}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/good-single.json ${WORK}/fout/good.json
                RESULT_VARIABLE diff)
expect("failures: good.json differs from its single run" diff EQUAL 0)
foreach(d crash.json hang.json cut.json cut.dxf missing.json)
  expect("failures: ${d} was written" NOT EXISTS ${WORK}/fout/${d})
endforeach()
# The report page has a row per drawing with how it ended.
file(READ ${WORK}/report.html page)
foreach(row "good.json</a></td><td[^>]*>ok<" "crash.json</a></td><td[^>]*>crashed<"
            "hang.json</a></td><td[^>]*>timed out<" "cut.json</a></td><td[^>]*>failed<")
  expect("report: no /${row}/" page MATCHES "${row}")
endforeach()
file(GLOB left ${WORK}/fout/*.tmp-*)
expect("failures: temporary files left: ${left}" NOT left)

if(failures)
  message(FATAL_ERROR "failing checks:${failures}")
endif()
