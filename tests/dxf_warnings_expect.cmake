# The DXF writer's warnings are a drawing's warnings: a batch counts them in
# the drawing's line and in its total, and its report page lists them under
# the drawing and marks the changes the file does not hold.  One row each:
# a session, the drawings (comma-separated) it runs on, the drawing's line,
# the total line's counts, and what the report page must hold (its text
# unescaped).  PROGRAM, EMULATOR, SOURCE and WORK are given.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(dxf ${SOURCE}/tests/data/dxf)
set(failures "")

function(row name session drawings line total)
  file(WRITE ${WORK}/${name}.xps "${session}")
  string(REPLACE "," ";" drawings "${drawings}")
  set(cmd ${PROGRAM} run ${WORK}/${name}.xps --drawing ${drawings})
  if(EMULATOR)
    set(cmd ${EMULATOR} ${cmd})
  endif()
  execute_process(COMMAND ${cmd} --out-dir ${WORK}/${name} --report ${WORK}/${name}.html --quiet
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(f "")
  if(NOT rc EQUAL 0)
    string(APPEND f "\n${name}: exit code 0 expected, got ${rc}: ${err}")
  endif()
  foreach(want "${line}\n" "; ${total};")
    string(FIND "${out}" "${want}" at)
    if(at LESS 0)
      string(APPEND f "\n${name}: expected \"${want}\" in the summary, got:\n${out}")
    endif()
  endforeach()
  file(READ ${WORK}/${name}.html page)
  string(REPLACE "&quot;" "\"" page "${page}")
  string(REPLACE "&gt;" ">" page "${page}")
  foreach(want ${ARGN})
    string(FIND "${page}" "${want}" at)
    if(at LESS 0)
      string(APPEND f "\n${name}: expected on the report page: ${want}")
    endif()
  endforeach()
  set(failures "${failures}${f}" PARENT_SCOPE)
endfunction()

# An AC1009 file holds no line widths.
row(widths-r12 "C2LW\n3\n0.5\n" ${dxf}/ezdxf-cc_dxflib.dxf
    "ezdxf-cc_dxflib.dxf: ok, 1 warning: 1 entity changed, 0 layers added, 1 warning"
    "1 entity changed, 0 layers added, 1 warning"
    "<h3>Warnings (1)</h3>"
    "<li>dxf: line widths are not written in an AC1009 file (#1)</li>"
    "<li data-id=\"1\">changed #1: lwidth 0.25 -> 0.5 -- not written: line widths are not written in an AC1009 file</li>")
# A file without a LAYER table gets one with the new layer: no warning.
row(layer-no-table "ADDLAYER\nFURNITURE\n" ${dxf}/ezdxf-empty_handles.dxf
    "ezdxf-empty_handles.dxf: ok: 0 entities changed, 1 layer added, 0 warnings"
    "0 entities changed, 1 layer added, 0 warnings"
    "<li>layer added: 258 \"FURNITURE\"</li>")
# A width the file holds as the nearest one it knows.
row(width-nearest "C2LW\n3\n0.33\n" ${SOURCE}/examples/floorplan.dxf
    "floorplan.dxf: ok, 1 warning: 3 entities changed, 0 layers added, 1 warning"
    "3 entities changed, 0 layers added, 1 warning"
    "<li>dxf: line width 0.33 written as 0.35 (#74 (handle 4A), #75 (handle 4B), #76 (handle 4C))</li>"
    "<li data-id=\"75\">changed #75 (handle 4B): lwidth 0.18 -> 0.33 -- written otherwise: line width 0.33 written as 0.35</li>")
# Both on two drawings: each drawing's count, and the batch's total (changed,
# added, erased, layers added, other changes: none, the layer tables' next
# numbers move with the layers added; warnings).
row(two-drawings "C2LW\n3\n0.5\nADDLAYER\nFURNITURE\n" ${dxf}/ezdxf-cc_dxflib.dxf,${dxf}/ezdxf-empty_handles.dxf
    "ezdxf-empty_handles.dxf: ok, 1 warning: 4 entities changed, 1 layer added, 1 warning"
    "5 entities changed, 2 layers added, 2 warnings"
    "<tfoot><tr><td>Total</td><td>2 ok</td><td>5</td><td>0</td><td>0</td><td>2</td><td>0</td><td>2</td>")

if(failures)
  message(FATAL_ERROR "DXF warnings:${failures}")
endif()
