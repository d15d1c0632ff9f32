# Batch runs of `xphost run`.  A batch over a folder of DXF and JSON
# drawings, with -j 1 and -j 4,
# writes the same files byte for byte as one run per drawing, and keeps the
# same transcripts; a malformed drawing, one the plug-in crashes on and one
# it hangs on fail alone, named, and nothing is written for them.
# PROGRAM, EMULATOR, PLUGIN (the test plug-in that crashes and hangs on
# some drawings), SOURCE and WORK are given.
file(REMOVE_RECURSE ${WORK})
# Rows below run with a temporary folder of their own; Wine's prefix stays
# where it is (a prefix there would be set up again for every row, and its
# drive Z: links to the root of the file system, which a search for
# temporaries left there would follow).
if(EMULATOR AND NOT DEFINED ENV{DORNA_WINEPREFIX} AND NOT DEFINED ENV{WINEPREFIX})
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(base_tmp "$ENV{TMPDIR}")
  if(NOT base_tmp)
    set(base_tmp /tmp)
  endif()
  set(ENV{DORNA_WINEPREFIX} "${base_tmp}/dorna-wine-${uid}")
endif()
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
         b_out MATCHES "floorplan.json: ok: 1[0-9] entities changed, 1 layer added, 6 other changes, 0 warnings\n")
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


# The batch options together.  Each row: a name, the exit code, a pattern
# its standard error must match, what becomes of the inputs ("same": byte
# for byte as they were; "changed": written in place), then the arguments.
# Every row starts from the same fixture, runs with its own temporary
# folder, and must leave no temporary file anywhere.
set(opt ${WORK}/opt)
set(otmp ${opt}/tmp)
set(plain ${in}/${small})
function(fixture)
  file(REMOVE_RECURSE ${opt})
  file(MAKE_DIRECTORY ${opt}/rin/sub ${opt}/two ${opt}/ip ${opt}/hard ${opt}/twin ${opt}/ro ${otmp})
  file(COPY_FILE ${in}/floorplan.json ${opt}/rin/a.json)
  file(COPY_FILE ${in}/sub/floorplan.dxf ${opt}/rin/x.dxf)
  file(COPY_FILE ${plain} ${opt}/rin/sub/x.dxf)
  file(COPY_FILE ${plain} ${opt}/two/x.dxf)
  file(COPY_FILE ${in}/floorplan.json ${opt}/ip/private.json)
  file(COPY_FILE ${plain} ${opt}/target.dxf)
  file(COPY_FILE ${plain} ${opt}/hard/h.dxf)
  file(COPY_FILE ${plain} ${opt}/twin/t.dxf)
  file(COPY_FILE ${plain} ${opt}/ro/r.dxf)
  if(NOT CMAKE_HOST_WIN32)
    file(CHMOD ${opt}/ro/r.dxf PERMISSIONS OWNER_READ GROUP_READ)
    file(CHMOD ${opt}/ip/private.json PERMISSIONS OWNER_READ OWNER_WRITE)
    file(CREATE_LINK ${opt}/target.dxf ${opt}/ip/link.dxf SYMBOLIC)
    file(CREATE_LINK ${opt}/hard/h.dxf ${opt}/hard/h2.dxf)
    file(CREATE_LINK ${opt}/twin/t.dxf ${opt}/twin/l.dxf SYMBOLIC)
  endif()
endfunction()
function(digests out_var)
  set(d "")
  foreach(f rin/a.json rin/x.dxf rin/sub/x.dxf two/x.dxf ip/private.json target.dxf hard/h.dxf twin/t.dxf ro/r.dxf)
    file(SHA256 ${opt}/${f} h)
    string(APPEND d "${f}=${h};")
  endforeach()
  set(${out_var} "${d}" PARENT_SCOPE)
endfunction()
function(batch_row name code pattern inputs)
  fixture()
  digests(before)
  set(cmd ${PROGRAM} run ${script} ${ARGN} --quiet)
  if(EMULATOR)
    set(cmd ${EMULATOR} ${cmd})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${otmp} ${cmd} WORKING_DIRECTORY ${opt}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(bad "")
  if(NOT rc EQUAL code)
    string(APPEND bad " exit code: expected ${code}, got ${rc};")
  endif()
  if(NOT stderr MATCHES "${pattern}")
    string(APPEND bad " standard error: expected /${pattern}/, got \"${stderr}\";")
  endif()
  digests(after)
  if(inputs STREQUAL "same" AND NOT before STREQUAL after)
    string(APPEND bad " an input was changed: ${before} -> ${after};")
  elseif(inputs STREQUAL "changed" AND before STREQUAL after)
    string(APPEND bad " no input was written in place;")
  endif()
  file(GLOB_RECURSE left ${opt}/*.tmp-* ${otmp}/*)
  file(GLOB tmpdirs ${otmp}/*)
  # Wine's server keeps its socket folder in the temporary folder.
  list(FILTER left EXCLUDE REGEX "^${otmp}/wine-")
  list(FILTER tmpdirs EXCLUDE REGEX "^${otmp}/wine-")
  if(left OR tmpdirs)
    string(APPEND bad " temporary files left: ${left} ${tmpdirs};")
  endif()
  set(row_out "${stdout}" PARENT_SCOPE)
  if(bad)
    set(failures "${failures}\nbatch options, ${name}:${bad}" PARENT_SCOPE)
  endif()
endfunction()

batch_row(out-dir-beside "0" "^$" same --drawing rin --recursive --out-dir out --transcripts tr --picture pic)
batch_row(out-dir-inside-input "2" "the output of rin/x.dxf would be written over the drawing rin/sub/x.dxf\n" same
          --drawing rin --recursive --out-dir rin/sub)
batch_row(out-dir-is-input "2" "rin/x.dxf would be written over its input rin/x.dxf \\(--in-place allows it\\)" same
          --drawing rin/x.dxf --out-dir rin)
batch_row(same-names-out-dir "2" "the output of rin/x.dxf and the output of two/x.dxf would both be written to out/x.dxf" same
          --drawing rin/x.dxf two/x.dxf --out-dir out)
batch_row(same-names-transcripts "2" "the transcript of rin/x.dxf and the transcript of two/x.dxf would both be written to tr/x.dxf.txt"
          same --drawing rin/x.dxf two/x.dxf --transcripts tr)
batch_row(same-names-pictures "2" "the picture of rin/x.dxf and the picture of two/x.dxf would both be written to pic/x.dxf.svg"
          same --drawing rin/x.dxf two/x.dxf --picture pic)
batch_row(same-names-report "0" "^$" same --drawing rin/x.dxf two/x.dxf --report page.html)
if(EXISTS ${opt}/page.html)
  file(READ ${opt}/page.files/1.js first)
  file(READ ${opt}/page.files/2.js second)
  string(REGEX MATCH "<title>[^<]*</title>" first "${first}")
  string(REGEX MATCH "<title>[^<]*</title>" second "${second}")
  expect("same names, report only: 2 pictures of different drawings, got ${first} and ${second}"
         first MATCHES "rin/x.dxf" AND second MATCHES "two/x.dxf")
endif()
batch_row(report-over-input "2" "the report would be written over the drawing rin/x.dxf" same
          --drawing rin/x.dxf two/x.dxf --report rin/x.dxf)
batch_row(report-over-session "2" "the report would be written over the session file" same
          --drawing rin/x.dxf two/x.dxf --report ${script})
batch_row(report-over-transcript "2" "the transcript of rin/a.json and the report would both be written to tr/a.json.txt" same
          --drawing rin --transcripts tr --report tr/a.json.txt)
batch_row(report-over-output "2" "the output of rin/a.json and the report would both be written to out/a.json" same
          --drawing rin --out-dir out --report out/a.json)
# An output folder that names a file: a usage error, nothing written.
batch_row(out-dir-is-a-file "2" "rin/x.dxf: cannot make the folder: a file is in the way\n$" same
          --drawing rin --out-dir rin/x.dxf)
# Modes and links are the POSIX program's; Windows has neither.
if(NOT CMAKE_HOST_WIN32 AND NOT EMULATOR MATCHES "wine")
  batch_row(in-place-mode-and-link "0" "^$" changed --drawing ip --in-place)
  execute_process(COMMAND stat -c %a ${opt}/ip/private.json OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  expect("--in-place: the mode 600 became ${mode}" mode STREQUAL "600")
  expect("--in-place: the link became a file" IS_SYMLINK ${opt}/ip/link.dxf)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${plain} ${opt}/target.dxf RESULT_VARIABLE diff)
  expect("--in-place: the link's target was not written" NOT diff EQUAL 0)
  batch_row(in-place-hard-links "2" "hard/h.dxf has 2 hard links: writing it in place would part it from the others" same
            --drawing hard --in-place)
  batch_row(in-place-link-and-target "2" "would be written over the drawing twin/t.dxf" same --drawing twin --in-place)
  # A read-only drawing is not replaced (which its writable folder would let happen).
  batch_row(in-place-read-only "2" "ro/r.dxf is read-only: not written in place" same --drawing ro --in-place)
endif()


# A transcript that the disk has no room for fails its drawing (a small
# file system of its own, where this machine lets a test mount one).
find_program(UNSHARE unshare)
if(NOT EMULATOR AND UNSHARE AND NOT CMAKE_HOST_WIN32)
  fixture()
  file(WRITE ${opt}/long.xps "LIST\nLIST\nLIST\nLIST\nLIST\nLIST\nLIST\nLIST\nLIST\nLIST\nLIST\nLIST\n")
  file(MAKE_DIRECTORY ${opt}/small)
  execute_process(COMMAND ${UNSHARE} -rm sh -c "mount -t tmpfs -o size=8k none small || exit 99; TMPDIR=${otmp} ${PROGRAM} run long.xps --drawing rin/a.json --transcripts small --quiet"
                  WORKING_DIRECTORY ${opt} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 99)
    expect("full disk under the transcripts: exit code 1, got ${rc}: ${stderr}" rc EQUAL 1)
    expect("full disk under the transcripts: no failure line in: ${stdout}"
           stdout MATCHES "rin/a.json: FAILED: xphost: standard output: cannot write: No space left on device")
  endif()
endif()

# A batch ended by a signal: SIGTERM to it alone, SIGINT to its process
# group (Ctrl-C), SIGKILL to it alone.  Its children end too, and nothing
# is left in its temporary folder (but after SIGKILL, which it cannot see).
find_program(PYTHON3 python3)
if(NOT EMULATOR AND NOT CMAKE_HOST_WIN32 AND PYTHON3)
  # The batch in a process group of its own, SIGINT not ignored as the
  # shell ignores it for a command it starts in the background.
  set(own_group "${PYTHON3} -c 'import os,signal,sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.setpgid(0, 0); os.execv(sys.argv[1], sys.argv[1:])'")
  foreach(how "kill -TERM $p" "kill -INT -$p" "kill -KILL $p")
    fixture()
    file(READ ${SOURCE}/examples/floorplan.json plan)
    string(REPLACE "\"color\": 4," "\"color\": 14," hang "${plan}")
    file(WRITE ${opt}/signal-hang.json "${hang}")
    file(WRITE ${opt}/broken.xps "BROKEN\n1\n")
    execute_process(COMMAND sh -c "TMPDIR=${otmp} ${own_group} ${PROGRAM} run broken.xps --drawing signal-hang.json rin/a.json --plugin ${PLUGIN} --out-dir out --timeout 30 -j 2 --quiet & p=$!; sleep 2; ${how}; wait $p; echo $?"
                    WORKING_DIRECTORY ${opt} OUTPUT_VARIABLE rc ERROR_VARIABLE stderr OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND sleep 1)
    execute_process(COMMAND ps -eo args OUTPUT_VARIABLE ps)
    # Only this run's children: their summaries go to its temporary folder,
    # which a child fed its drawings is named (other builds on the machine
    # may run the same test).
    string(REGEX MATCH "[^\n]*--drawing ${opt}/signal-hang.json[^\n]*|[^\n]*--drawing signal-hang.json --summary ${otmp}/[^\n]*|[^\n]*--drawing-feed ${otmp}/[^\n]*" child "${ps}")
    expect("${how}: a child still runs: ${child}" NOT child)
    file(GLOB_RECURSE left ${opt}/*.tmp-*)
    expect("${how}: temporary files left: ${left}" NOT left)
    if(NOT how MATCHES "KILL")
      expect("${how}: the batch did not end by the signal: ${rc} ${stderr}" rc GREATER 128)
      expect("${how}: no message: ${stderr}" stderr MATCHES "ended by signal")
      file(GLOB left ${otmp}/*)
      expect("${how}: the temporary folder is left: ${left}" NOT left)
    endif()
  endforeach()
endif()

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
# With -j 1 a child runs several drawings one after the other: a drawing
# that fails, crashes or hangs ends its child, and the drawings after it go
# to a new one; the order puts each kind of failure inside such a list.
set(order_4 good.json crash.json hang.json cut.json cut.dxf missing.json)
set(order_1 cut.json good.json crash.json hang.json cut.dxf missing.json)
foreach(j 4 1)
  list(TRANSFORM order_${j} PREPEND ${bad}/ OUTPUT_VARIABLE these)
  file(REMOVE_RECURSE ${WORK}/fout)
  xphost(f run ${WORK}/broken.xps --drawing ${these} --plugin ${PLUGIN} --out-dir ${WORK}/fout --timeout 3 -j ${j}
         --report ${WORK}/report.html)
  expect("-j ${j} failures: exit code 1, got ${f_rc}: ${f_err}" f_rc EQUAL 1)
  foreach(row
      "good.json: ok: 0 entities changed, 0 layers added, 0 warnings"
      "crash.json: FAILED: crashed: [^\n]*last host call: DLScan"
      "hang.json: FAILED: timed out: [^\n]*last host call: DLScan"
      "cut.json: FAILED: [^\n]*cut.json:[0-9]+: malformed JSON"
      "cut.dxf: FAILED: [^\n]*cut.dxf:[0-9]+: "
      "missing.json: FAILED: [^\n]*missing.json: cannot read: No such file or directory"
      "total: 6 drawings, 1 succeeded, 5 failed;")
    expect("-j ${j} failures: no line /${row}/ in: ${f_out}" f_out MATCHES "${row}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/good-single.json ${WORK}/fout/good.json
                  RESULT_VARIABLE diff)
  expect("-j ${j} failures: good.json differs from its single run" diff EQUAL 0)
  foreach(d crash.json hang.json cut.json cut.dxf missing.json)
    expect("-j ${j} failures: ${d} was written" NOT EXISTS ${WORK}/fout/${d})
  endforeach()
  # The report page has a row per drawing with how it ended.
  file(READ ${WORK}/report.html page)
  foreach(row "good.json(</a>)?</td><td[^>]*>ok<" "crash.json</a></td><td[^>]*>crashed<"
              "hang.json</a></td><td[^>]*>timed out<" "cut.json</a></td><td[^>]*>failed<")
    expect("-j ${j} report: no /${row}/" page MATCHES "${row}")
  endforeach()
  file(GLOB left ${WORK}/fout/*.tmp-*)
  expect("-j ${j} failures: temporary files left: ${left}" NOT left)
endforeach()

if(failures)
  message(FATAL_ERROR "failing checks:${failures}")
endif()
