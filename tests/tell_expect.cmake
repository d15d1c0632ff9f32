# What a run tells its user: the summary line of a run, a batch that writes
# nothing, --strict, "nothing changed" with its reason, DXF handles beside
# ids, and `info --prompts`.  One row each: the exit code, what standard
# output and standard error must hold (OUT, ERR), must not hold (NOT_OUT,
# NOT_ERR), files that must or must not exist afterwards (FILES, NO_FILES)
# with what they hold (FILE_HOLDS: the first of FILES), then the arguments.
# PROGRAM, EMULATOR, SOURCE and WORK are given.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(fp_dxf ${SOURCE}/examples/floorplan.dxf)
set(fp_json ${SOURCE}/examples/floorplan.json)
set(failures "")

function(session name text)
  file(WRITE ${WORK}/${name}.xps "${text}")
endfunction()
session(width "C2LW\n3\n0.33\n")
session(delnotes "DELNOTES\n")
session(fixlayer "FIXLAYER\n")
session(addlayer "ADDLAYER\nWALLS\n")
session(newlayer "ADDLAYER\nNEWONE\n")
session(help "HELP\n")

function(row name)
  cmake_parse_arguments(PARSE_ARGV 1 r "" "CODE" "OUT;ERR;NOT_OUT;NOT_ERR;FILES;NO_FILES;FILE_HOLDS;ARGS")
  set(cmd ${PROGRAM} ${r_ARGS})
  if(EMULATOR)
    set(cmd ${EMULATOR} ${cmd})
  endif()
  execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(f "")
  if(NOT rc EQUAL r_CODE)
    string(APPEND f "\n  exit code ${r_CODE} expected, got ${rc}")
  endif()
  foreach(stream out err)
    string(TOUPPER ${stream} S)
    foreach(want IN LISTS r_${S})
      string(FIND "${${stream}}" "${want}" at)
      if(at LESS 0)
        string(APPEND f "\n  expected on standard ${stream}: \"${want}\"")
      endif()
    endforeach()
    foreach(unwanted IN LISTS r_NOT_${S})
      string(FIND "${${stream}}" "${unwanted}" at)
      if(NOT at LESS 0)
        string(APPEND f "\n  not expected on standard ${stream}: \"${unwanted}\"")
      endif()
    endforeach()
  endforeach()
  foreach(file IN LISTS r_FILES)
    if(NOT EXISTS ${file})
      string(APPEND f "\n  ${file} expected, not written")
    endif()
  endforeach()
  foreach(file IN LISTS r_NO_FILES)
    if(EXISTS ${file})
      string(APPEND f "\n  ${file} written, none expected")
    endif()
  endforeach()
  if(r_FILE_HOLDS)
    list(GET r_FILES 0 first)
    file(READ ${first} text)
    string(REPLACE "&quot;" "\"" text "${text}")
    foreach(want IN LISTS r_FILE_HOLDS)
      string(FIND "${text}" "${want}" at)
      if(at LESS 0)
        string(APPEND f "\n  expected in ${first}: \"${want}\"")
      endif()
    endforeach()
  endif()
  if(f)
    set(failures "${failures}\n${name}:${f}\n  standard output:\n${out}\n  standard error:\n${err}" PARENT_SCOPE)
  endif()
endfunction()

# One run ends with its summary on standard error; the transcript on
# standard output holds none of it.
row(summary-written CODE 0 ARGS run ${WORK}/width.xps --drawing ${fp_dxf} --out ${WORK}/w.dxf
    ERR "xphost: 3 entities changed, 0 added, 0 erased, 0 layers added, 1 warning; written to ${WORK}/w.dxf\n"
    NOT_OUT "entities changed" FILES ${WORK}/w.dxf)
row(summary-not-written CODE 0 ARGS run ${WORK}/width.xps --drawing ${fp_json}
    ERR "; nothing written (no --out)\n" NOT_OUT "nothing written")
# A DXF entity has its handle beside its id, in the transcript and the
# picture; a JSON drawing's ids stand alone.
row(handles-dxf CODE 0 ARGS run ${WORK}/width.xps --drawing ${fp_dxf} --out ${WORK}/h.dxf --picture ${WORK}/pic
    OUT "changed #74 (handle 4A): lwidth 0.18 -> 0.33\n" "dxf: line width 0.33 written as 0.35 (#74 (handle 4A), #75 (handle 4B), #76 (handle 4C))"
    FILES ${WORK}/pic/floorplan.dxf.svg FILE_HOLDS "data-key=\"#76 (handle 4C)\"")
row(handles-json CODE 0 ARGS run ${WORK}/width.xps --drawing ${fp_json}
    OUT "changed #" NOT_OUT "(handle")
# --strict: a warning fails the run, and the drawing is not written.
row(strict CODE 1 ARGS run ${WORK}/width.xps --drawing ${fp_dxf} --out ${WORK}/s.dxf --strict
    OUT "dxf: line width 0.33 written as 0.35"
    ERR "xphost: failed: 1 warning (--strict)\n" "${WORK}/s.dxf: drawing not written"
    NOT_ERR "written to" NO_FILES ${WORK}/s.dxf)
row(strict-without-warnings CODE 0 ARGS run ${WORK}/width.xps --drawing ${fp_json} --out ${WORK}/s.json --strict
    FILES ${WORK}/s.json)
# In a batch the drawing with a warning fails alone; without --strict it is
# "ok, N warnings", amber on the report page.
row(strict-batch CODE 1 ARGS run ${WORK}/width.xps --drawing ${fp_dxf} ${fp_json} --out-dir ${WORK}/sb --strict --quiet
    --report ${WORK}/sb.html
    OUT "floorplan.dxf: FAILED: 1 warning (--strict)\n" "floorplan.json: ok: 3 entities changed"
        "1 succeeded, 1 failed"
    NO_FILES ${WORK}/sb/floorplan.dxf FILES ${WORK}/sb.html ${WORK}/sb/floorplan.json
    FILE_HOLDS "<td class=\"status bad\">failed</td>" "1 warning (--strict)")
row(warnings-batch CODE 0 ARGS run ${WORK}/width.xps --drawing ${fp_dxf} ${fp_json} --out-dir ${WORK}/wb --quiet
    --report ${WORK}/wb.html
    OUT "floorplan.dxf: ok, 1 warning: 3 entities changed" "floorplan.json: ok: 3 entities changed"
    FILES ${WORK}/wb.html
    FILE_HOLDS "<td class=\"status warn\">ok, 1 warning</td>" "<span class=\"status warn\">ok, 1 warning</span>"
               "<td class=\"status ok\">ok</td>")
# A batch that writes nothing says so when it starts and when it ends.
row(batch-writes-nothing CODE 0 ARGS run ${WORK}/width.xps --drawing ${fp_dxf} ${fp_json}
    ERR "xphost: nothing written (no --out-dir or --in-place)\n"
    OUT "nothing written (no --out-dir or --in-place)\n")
row(batch-writes CODE 0 ARGS run ${WORK}/width.xps --drawing ${fp_dxf} ${fp_json} --out-dir ${WORK}/bw
    NOT_ERR "nothing written" NOT_OUT "nothing written")
# A command that changes nothing says so, and why where the host knows.
row(delnotes-dxf CODE 0 ARGS run ${WORK}/delnotes.xps --drawing ${fp_dxf} --report ${WORK}/dn.html
    OUT "> DELNOTES\nnothing changed: a DXF drawing has no notes\n"
    FILES ${WORK}/dn.html FILE_HOLDS "<li>DELNOTES: nothing changed: a DXF drawing has no notes</li>")
row(fixlayer-dxf CODE 0 ARGS run ${WORK}/fixlayer.xps --drawing ${fp_dxf}
    OUT "> FIXLAYER\nnothing changed: the layers are already in order\n")
row(addlayer-exists CODE 0 ARGS run ${WORK}/addlayer.xps --drawing ${fp_dxf}
    OUT "Layer name: WALLS\nnothing changed: layer \"WALLS\" exists (number 258)\n" NOT_OUT "layer added")
row(addlayer-new CODE 0 ARGS run ${WORK}/newlayer.xps --drawing ${fp_dxf}
    OUT "layer added: 263 \"NEWONE\"" NOT_OUT "nothing changed")

# info --prompts: every command the plug-in registers, with its requests as
# the plug-in makes them.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} run ${WORK}/help.xps OUTPUT_VARIABLE help)
string(REGEX MATCH "plug-in commands:([^\n]*)" _ "${help}")
string(STRIP "${CMAKE_MATCH_1}" names)
string(REPLACE " " ";" names "${names}")
list(LENGTH names count)
if(NOT count EQUAL 19)
  string(APPEND failures "\nHELP: 19 plug-in commands expected, got ${count}: ${names}")
endif()
set(headings "")
foreach(n IN LISTS names)
  list(APPEND headings "\n${n}\n")
endforeach()
row(prompts CODE 0 ARGS info --prompts
    OUT ${headings}
        "\nC2LW\n  1. \"Color [dialog]: \": a colour number, or the host's dialog for it"
        "\n  2. \"New line width: \": a line width or unit value (a real number), or the host's dialog for it"
        "\nADDLAYER\n  1. \"Layer name: \": a new layer's name (at most 255 characters), typed or chosen from a list"
        "\nFIXLAYER\n  asks nothing\n"
        "\n  2. \"Color (dialog): \": the colour dialog: a colour number, or ESC for none"
        "\n  2. \"[selection] \": a selection: all, none or entity ids, picked in the drawing"
    NOT_OUT "stopped:")

if(failures)
  message(FATAL_ERROR "What a run tells:${failures}")
endif()
