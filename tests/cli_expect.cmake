# The command line of `xphost run`: exit codes, messages, and what is left
# on disk when a run fails.  Each row: a name, the exit code, a pattern its
# standard error must match, the output file, what that file must hold
# afterwards ("absent", "old" for the earlier content, "drawing"), then the
# arguments.  PROGRAM, EMULATOR, SOURCE and WORK are given.
set(demo ${SOURCE}/examples/demo.xps)
set(plan ${SOURCE}/examples/floorplan.json)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/fails.xps "C2LW\n1\n0.5\nNOSUCH\n")
set(failures "")

function(row name code pattern out holds)
  if(out)
    file(REMOVE ${out})
    if(holds STREQUAL "old")
      file(WRITE ${out} "old\n")
    endif()
  endif()
  set(cmd ${PROGRAM} ${ARGN})
  if(EMULATOR)
    set(cmd ${EMULATOR} ${cmd})
  endif()
  execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(bad "")
  if(NOT rc EQUAL code)
    string(APPEND bad " exit code: expected ${code}, got ${rc};")
  endif()
  if(NOT stderr MATCHES "${pattern}")
    string(APPEND bad " standard error: expected /${pattern}/, got \"${stderr}\";")
  endif()
  if(out)
    if(holds STREQUAL "absent" AND EXISTS ${out})
      string(APPEND bad " ${out} was written;")
    elseif(holds STREQUAL "old")
      file(READ ${out} now)
      if(NOT now STREQUAL "old\n")
        string(APPEND bad " the earlier ${out} was changed;")
      endif()
    elseif(holds STREQUAL "drawing")
      if(NOT EXISTS ${out})
        string(APPEND bad " ${out} was not written;")
      else()
        file(READ ${out} now)
        if(NOT now MATCHES "^{")
          string(APPEND bad " ${out} holds no drawing;")
        endif()
      endif()
    endif()
    # Never a temporary file left beside the output.
    get_filename_component(dir ${out} DIRECTORY)
    file(GLOB left ${dir}/*.tmp-*)
    if(left)
      string(APPEND bad " temporary files left: ${left};")
    endif()
  endif()
  if(bad)
    set(failures "${failures}\n${name}:${bad}" PARENT_SCOPE)
  endif()
endfunction()

# Standard error holds the run's summary line alone.
# The layers FIXLAYER renumbers and the units are other changes; the layer
# counter moving with them is not one of its own.
row(writes 0 "^xphost: 14 entities changed, 0 added, 2 erased, 1 layer added, 7 other changes, 0 warnings; written to [^\n]*/out.json\n$"
    ${WORK}/out.json drawing run ${demo} --drawing ${plan} --out ${WORK}/out.json)
file(WRITE ${WORK}/units.xps "SETUNITS\n1\n")
row(header-only 0 "^xphost: 0 entities changed, 0 added, 0 erased, 0 layers added, 1 other change, 0 warnings; written to "
    ${WORK}/units.json drawing run ${WORK}/units.xps --drawing ${plan} --out ${WORK}/units.json)
row(session-fails 1 "fails.xps:4: unknown command \"NOSUCH\"[^\n]*\n[^\n]*old.json: drawing not written"
    ${WORK}/old.json old run ${WORK}/fails.xps --drawing ${plan} --out ${WORK}/old.json)
row(no-folder 1 "nofolder/out.json: cannot write[^\n]*\n[^\n]*nofolder/out.json: drawing not written"
    ${WORK}/nofolder/out.json absent run ${demo} --drawing ${plan} --out ${WORK}/nofolder/out.json)
# A drawing is JSON by its first character, else DXF: a session file given
# as the drawing is refused by the DXF reader at its first line.
row(bad-drawing 1 "demo.xps:1: [^\n]* is not a group code\n[^\n]*bad.json: drawing not written"
    ${WORK}/bad.json old run ${demo} --drawing ${demo} --out ${WORK}/bad.json)
row(script-is-folder 1 "cli: is a directory" ${WORK}/x.json absent run ${WORK} --out ${WORK}/x.json)
row(missing-script 1 "nosuch.xps: cannot read: No such file or directory\n" ${WORK}/x.json absent
    run ${WORK}/nosuch.xps --out ${WORK}/x.json)
row(missing-drawing 1 "nosuch.json: cannot read: No such file or directory\n[^\n]*x.json: drawing not written" ${WORK}/x.json absent
    run ${demo} --drawing ${WORK}/nosuch.json --out ${WORK}/x.json)
# DXF files cut short, and a coordinate no double holds (as in a binary file).
file(WRITE ${WORK}/cut-sentinel.dxf "AutoCAD Binary D")
row(cut-in-sentinel 1 "cut-sentinel.dxf:0: the file ends inside its binary sentinel\n" ${WORK}/x.json absent
    run ${demo} --drawing ${WORK}/cut-sentinel.dxf --out ${WORK}/x.json)
file(WRITE ${WORK}/cut-line.dxf "  0")
row(cut-in-first-line 1 "cut-line.dxf:1: the file ends inside its first line\n" ${WORK}/x.json absent
    run ${demo} --drawing ${WORK}/cut-line.dxf --out ${WORK}/x.json)
file(WRITE ${WORK}/huge.dxf "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n1e400\n20\n0\n11\n1\n21\n1\n0\nENDSEC\n0\nEOF\n")
row(convert-huge-coordinate 1 "huge.dxf:10: group 10 holds \"1e400\", not a finite number" ${WORK}/huge.json absent
    convert ${WORK}/huge.dxf ${WORK}/huge.json)
# A damaged DXF file: refused naming --recover; read mended with it, each
# repair a warning (counted, so --strict fails the run); render too.
file(WRITE ${WORK}/damaged.dxf "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\nx\n20\n0\n11\n1\n21\n1\n0\nENDSEC\n")
row(damaged-refused 1 "damaged.dxf:10: group 10 holds \"x\", not a number; --recover reads it\n[^\n]*x.json: drawing not written"
    ${WORK}/x.json absent run ${SOURCE}/tests/dxf_sessions/list.xps --drawing ${WORK}/damaged.dxf --out ${WORK}/x.json)
row(damaged-recovered 0 "^xphost: 0 entities changed, 0 added, 0 erased, 0 layers added, 2 warnings; written to [^\n]*x.json\n$"
    ${WORK}/x.json drawing run ${SOURCE}/tests/dxf_sessions/list.xps --drawing ${WORK}/damaged.dxf --out ${WORK}/x.json --recover)
row(damaged-recovered-strict 1 "xphost: failed: 2 warnings \\(--strict\\)" ${WORK}/x.json absent
    run ${SOURCE}/tests/dxf_sessions/list.xps --drawing ${WORK}/damaged.dxf --out ${WORK}/x.json --recover --strict)
row(damaged-convert-refused 1 "damaged.dxf:10: [^\n]*; --recover reads it\n[^\n]*x.dxf: drawing not written" ${WORK}/x.dxf absent
    convert ${WORK}/damaged.dxf ${WORK}/x.dxf)
row(damaged-render-refused 1 "damaged.dxf:10: [^\n]*; --recover reads it\n$" ${WORK}/x.svg absent
    render ${WORK}/damaged.dxf --svg ${WORK}/x.svg)
row(damaged-render-recovered 0 "^$" "" "" render --recover ${WORK}/damaged.dxf --svg ${WORK}/x.svg)
# A batch passes --recover to each drawing's run (its summary on standard output).
file(COPY_FILE ${WORK}/damaged.dxf ${WORK}/damaged2.dxf)
foreach(recover "" --recover)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} run ${SOURCE}/tests/dxf_sessions/list.xps --drawing ${WORK}/damaged.dxf
                          ${WORK}/damaged2.dxf --out-dir ${WORK}/batch${recover} --quiet ${recover}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(recover)
    set(code 0)
    set(pattern "2 drawings, 2 succeeded, 0 failed; 0 entities changed, 0 layers added, 4 warnings")
  else()
    set(code 1)
    set(pattern "damaged.dxf: FAILED: [^\n]*damaged.dxf:10: [^\n]*; --recover reads it")
  endif()
  if(NOT rc EQUAL code OR NOT stdout MATCHES "${pattern}")
    string(APPEND failures "\n  batch ${recover}: expected ${code} and /${pattern}/, got ${rc} and \"${stdout}\"")
  endif()
endforeach()
foreach(t -1 inf 1e400 2.5)
  row(timeout-${t} 2 "--timeout: takes a whole number of seconds, 0 or more, not \"${t}\"\n" "" "" run ${demo} --drawing ${plan} --timeout ${t})
endforeach()
# convert writing a file back over itself: through a link, which stays a
# link, and never over a file with other hard links.
if(NOT CMAKE_HOST_WIN32 AND NOT EMULATOR)
  file(COPY_FILE ${plan} ${WORK}/conv-target.json)
  file(CREATE_LINK conv-target.json ${WORK}/conv-link.json SYMBOLIC)
  row(convert-over-link 0 "^$" "" "" convert ${WORK}/conv-link.json ${WORK}/conv-link.json)
  file(GLOB left ${WORK}/conv-*.tmp-*)
  if(NOT IS_SYMLINK ${WORK}/conv-link.json OR left)
    string(APPEND failures "\nconvert-over-link: the link became a file, or temporary files were left: ${left}")
  endif()
  file(COPY_FILE ${plan} ${WORK}/conv-hard.json)
  file(CREATE_LINK ${WORK}/conv-hard.json ${WORK}/conv-hard2.json)
  row(convert-over-hard-link 2 "conv-hard.json has 2 hard links: writing it in place would part it from the others"
      "" "" convert ${WORK}/conv-hard.json ${WORK}/conv-hard.json)
endif()
row(unknown-command 2 "unknown command \"bogus\"" "" "" bogus)
row(no-script 2 "SCRIPT is required" "" "" run)
row(unknown-option 2 "--nosuch" "" "" run ${demo} --nosuch)
row(out-in-batch 2 "--out names one drawing's output" "" "" run ${demo} --drawing ${plan} ${plan} --out ${WORK}/x.json)
row(in-place-and-out-dir 2 "excludes" "" "" run ${demo} --drawing ${plan} --in-place --out-dir ${WORK})
# Nothing is written over what the run reads, nor two outputs to one file.
file(COPY_FILE ${plan} ${WORK}/input.json)
row(report-over-drawing 2 "the report would be written over the drawing [^\n]*input.json" "" ""
    run ${demo} --drawing ${WORK}/input.json --report ${WORK}/input.json)
row(out-and-report 2 "the output and the report would both be written to [^\n]*both.json" ${WORK}/both.json absent
    run ${demo} --drawing ${plan} --out ${WORK}/both.json --report ${WORK}/both.json)
row(report-over-script 2 "the report would be written over the session file" "" ""
    run ${demo} --drawing ${plan} --report ${demo})
row(render-over-drawing 2 "the picture would be written over the drawing [^\n]*input.json" "" ""
    render ${WORK}/input.json --svg ${WORK}/input.json)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${plan} ${WORK}/input.json RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  set(failures "${failures}
input.json was written over")
endif()
if(NOT EMULATOR)
  # Standard output that cannot be written fails the run.
  set(cmd ${PROGRAM} run ${demo} --drawing ${plan} --out ${WORK}/full-stdout.json)
  execute_process(COMMAND ${cmd} OUTPUT_FILE /dev/full RESULT_VARIABLE rc ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 1 OR NOT stderr MATCHES "standard output: cannot write: No space left on device\n[^\n]*full-stdout.json: drawing not written"
     OR EXISTS ${WORK}/full-stdout.json)
    set(failures "${failures}
standard output on a full disk: exit code ${rc}, ${stderr}")
  endif()
  row(full-disk 1 "/dev/full: cannot write: No space left on device\n/dev/full: drawing not written" "" ""
      run ${demo} --drawing ${plan} --out /dev/full)
endif()

if(failures)
  message(FATAL_ERROR "failing rows:${failures}")
endif()
