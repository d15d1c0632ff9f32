# The commands on the DXF samples, each output checked with ezdxf by
# dxf_check.py: it reads, the expected attributes hold, audit() finds no
# more errors than in the input, and everything else is unchanged.  Linux
# leg only (the checker is Debian's python3-ezdxf).
#
# dxf_check(NAME SAMPLE SESSION EXPECT...): SESSION's lines are separated
# by "|"; EXPECT as in dxf_check.py.
set(dxf_checker ${CMAKE_CURRENT_SOURCE_DIR}/dxf_check.py)
set(dxf_data ${CMAKE_CURRENT_SOURCE_DIR}/data/dxf)
# SAMPLE is a file of tests/data/dxf, or an absolute path.
function(dxf_check name sample session)
  if(NOT IS_ABSOLUTE "${sample}")
    set(sample ${dxf_data}/${sample})
  endif()
  add_test(NAME dxf_check.${name}
    COMMAND /usr/bin/python3 ${dxf_checker} --xphost $<TARGET_FILE:xphost> --plugin $<TARGET_FILE:dorna>
            --session "${session}" ${sample} ${CMAKE_CURRENT_BINARY_DIR}/dxf_check-${name}.dxf ${ARGN})
endfunction()

# Attribute commands.
dxf_check(c2lw_ac1032 ezdxf-colors.dxf "C2LW|10|0.5" "color==10 => lineweight=50")
dxf_check(c2lw_inexact netdxf-sample.dxf "C2LW|40|0.33" "color==40 => lineweight=35" "says:written as 0.35")
dxf_check(c2lw_binary_ac1027 trimesh-ae.r2013b.dxf "C2LW|7|0.18" "color==7 => lineweight=18")
dxf_check(c2lw_r12 ezdxf-bin_dxf_r12.dxf "C2LW|7|0.5" same "says:line widths are not written in an AC1009 file")
dxf_check(c2ls netdxf-sample.dxf "C2LS|65|4" "color==65 => linetype=DASHED")
dxf_check(c2ls_r12 skymaker-issue42.dxf "C2LS|7|11" "color==7 => linetype=DASHED")
dxf_check(ls2lw trimesh-LM2.dxf "LS2LW|3|0.7" "ltype==CONTINUOUS => lineweight=70")
dxf_check(l2lw trimesh-LM2.dxf "L2LW|HOLES|0.5" "layer==HOLES => lineweight=50")
dxf_check(fs2fs ezdxf-transform_hatch_pattern.dxf "FS2FS|2|1" "pattern==ANGLE => pattern=ACAD_ISO10W100")
# A LINE hatch with XDATA onto a gradient: the gradient groups go before the XDATA.
dxf_check(fsn2fsn netdxf-sample.dxf "FSN2FSN|1|2" "pattern==LINE => pattern=SOLID")
dxf_check(fs2l netdxf-sample.dxf "FS2L|2|Layer1" "pattern==SOLID => layer=Layer1" "pattern==SOLID => look=kept")
dxf_check(mpoly2l netdxf-sample.dxf "MPOLY2L|Layer2" "type==HATCH => layer=Layer2" "type==HATCH => look=kept")

# Layers.
dxf_check(addlayer_r12 ezdxf-ASCII_R12.dxf "ADDLAYER|NEW" "+LAYER:NEW")
dxf_check(addlayer_r12_binary ezdxf-bin_dxf_r12.dxf "ADDLAYER|NEW" "+LAYER:NEW")
dxf_check(addlayer_r13 ezdxf-small_r13.dxf "ADDLAYER|NEW" "+LAYER:NEW")
dxf_check(addlayer_ac1015_binary ezdxf-bin_dxf_r2000.dxf "ADDLAYER|NEW" "+LAYER:NEW")
dxf_check(addlayer_ac1032 ezdxf-colors.dxf "ADDLAYER|Küche" "+LAYER:Küche")
dxf_check(addlayer_then_mpoly2l netdxf-sample.dxf "ADDLAYER|HATCHES|MPOLY2L|HATCHES" "+LAYER:HATCHES"
          "type==HATCH => layer=HATCHES"
          "type==HATCH => look=kept")
# Files without a LAYER table get one: R12 with a TABLES section, R12
# without one, and a LAYER table taken out of R13 and AC1032 files (with
# handles, owner and subclass markers).
dxf_check(addlayer_no_layer_table ezdxf-empty_handles.dxf "ADDLAYER|NEW" "+LAYER:NEW")
dxf_check(addlayer_no_tables dxfparser-polylines.dxf "ADDLAYER|NEW|MPOLY2L|NEW" "+LAYER:NEW")
dxf_check(addlayer_no_layer_table_r13 ezdxf-small_r13.dxf "ADDLAYER|NEW" --without-table LAYER "+LAYER:NEW")
dxf_check(addlayer_no_layer_table_ac1032 netdxf-sample.dxf "ADDLAYER|NEW|MPOLY2L|NEW" --without-table LAYER
          "+LAYER:NEW" "type==HATCH => layer=NEW" "type==HATCH => look=kept")
dxf_check(fixlayer netdxf-sample.dxf "FIXLAYER" same)
dxf_check(fixlayer_r12_binary acadsharp-sample_AC1009_binary.dxf "FIXLAYER" same)
dxf_check(addlayer_fixlayer ezdxf-colors.dxf "ADDLAYER|NEW|FIXLAYER" "+LAYER:NEW")

# Texts and settings.
# Every kind of text: TEXT, MTEXT (its font codes too), ATTDEF, an INSERT's ATTRIBs.
dxf_check(fontarial ezdxf-text.dxf "FONTARIAL" "type==TEXT => font=arial" "type==MTEXT => font=arial"
          "type==ATTDEF => font=arial" "type==ATTRIB => font=arial" +STYLE)
# The ATTDEFs of the block definition are texts too.
dxf_check(fontarial_attribs ezdxf-multi_insert_with_attribs.dxf "FONTARIAL" "type==ATTRIB => font=arial"
          "block==FLAG & type==ATTDEF => font=arial" +STYLE)
# MTEXT font codes of other fonts (one split over two groups) made Arial, an
# escaped backslash and a field's format left alone: a drawing ezdxf writes.
set(dxf_texts ${CMAKE_CURRENT_BINARY_DIR}/dxf_check-texts-in.dxf)
add_test(NAME dxf_check.texts_fixture COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/dxf_text_fixture.py ${dxf_texts})
set_tests_properties(dxf_check.texts_fixture PROPERTIES FIXTURES_SETUP dxf_texts)
dxf_check(fontarial_texts ${dxf_texts} "FONTARIAL" "type==TEXT => font=arial" "type==MTEXT => font=arial"
          "type==ATTDEF => font=arial" "type==ATTRIB => font=arial" +STYLE)
dxf_check(strfact_texts ${dxf_texts} "STRFACT|1.25|all" "type==TEXT => width=1.25" "type==ATTDEF => width=1.25"
          "type==ATTRIB => width=1.25" "says:an MTEXT has no width factor")
set_tests_properties(dxf_check.fontarial_texts dxf_check.strfact_texts PROPERTIES FIXTURES_REQUIRED dxf_texts)
# Block contents: a LINE of colour 3 in the block DOOR, which two INSERTs
# show, gets the width (ezdxf reads it from the block), and so does the one
# of paper space; the dimension's picture (*D1, lines of colour 3) stays as
# it was.  The picture marks the block's LINE in both INSERTs under its id.
# With --no-blocks the block is left as it was.
set(dxf_blocks ${CMAKE_CURRENT_BINARY_DIR}/dxf_check-blocks-in.dxf)
add_test(NAME dxf_check.blocks_fixture COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/dxf_block_fixture.py ${dxf_blocks})
set_tests_properties(dxf_check.blocks_fixture PROPERTIES FIXTURES_SETUP dxf_blocks)
dxf_check(c2lw_block ${dxf_blocks} "C2LW|3|0.5" "block==DOOR & color==3 => lineweight=50"
          "block== & color==3 => lineweight=50" "says:in block DOOR): lwidth 0.25 -> 0.5" "drawn:in block DOOR=4")
dxf_check(c2lw_no_blocks ${dxf_blocks} "C2LW|3|0.5" --no-blocks "block== & color==3 => lineweight=50"
          "drawn:in block DOOR=0")
# BYBLOCK in a block is colour 0 to the plug-in, and C2LS reaches it: in
# DOOR and in the arrowhead blocks the file's dimension style has.
dxf_check(c2ls_byblock ${dxf_blocks} "C2LS|0|7" "block==DOOR & color==0 => linetype=DASHED"
          "color==0 => linetype=DASHED")
set_tests_properties(dxf_check.c2lw_block dxf_check.c2lw_no_blocks dxf_check.c2ls_byblock
                     PROPERTIES FIXTURES_REQUIRED dxf_blocks)
dxf_check(fontarial_adds_style ezdxf-text_alignments.dxf "FONTARIAL" "type==TEXT => font=arial" +STYLE)
dxf_check(fontarial_r12 ezdxf-Leica_Disto_S910.dxf "FONTARIAL" "type==TEXT => font=arial" +STYLE)
dxf_check(fontarial_binary ezdxf-bin_dxf_r2000.dxf "FONTARIAL" "type==TEXT => font=arial" +STYLE)
dxf_check(fontarial_r12_binary acadsharp-sample_AC1009_binary.dxf "FONTARIAL" "type==TEXT => font=arial"
          "type==ATTRIB => font=arial" "type==ATTDEF => font=arial" +STYLE)
# An MTEXT has no width factor: it stays as it was, with a warning.
dxf_check(strfact ezdxf-text.dxf "STRFACT|0.9|all" "type==TEXT => width=0.9" "type==ATTDEF => width=0.9"
          "type==ATTRIB => width=0.9" "says:an MTEXT has no width factor: stretch not written")
dxf_check(strfact_r12_binary acadsharp-sample_AC1009_binary.dxf "STRFACT|0.75|all" "type==TEXT => width=0.75"
          "type==ATTRIB => width=0.75" "type==ATTDEF => width=0.75")
dxf_check(setunits ezdxf-text.dxf "SETUNITS|12" "$INSUNITS=2")
dxf_check(setunits_r12 ezdxf-ASCII_R12.dxf "SETUNITS|12" same "says:$INSUNITS is not written")
dxf_check(delnotes ezdxf-valid_lineweights.dxf "DELNOTES" same)

# The versions before AC1009 (tests/data/dxf-old): what they hold is
# written, what they cannot hold is a warning.
dxf_check(c2ls_ac1006 ../dxf-old/r10-AC1006.dxf "C2LS|3|2" "color==3 => linetype=DASHED")
dxf_check(c2lw_ac1006 ../dxf-old/r10-AC1006.dxf "C2LW|1|0.5" same "says:line widths are not written in an AC1006 file")
dxf_check(strfact_ac1006 ../dxf-old/r10-AC1006.dxf "STRFACT|0.75|all" "type==TEXT => width=0.75")
dxf_check(addlayer_ac1006 ../dxf-old/r10-AC1006.dxf "ADDLAYER|NEW" "+LAYER:NEW")
dxf_check(l2lw_ac1004 ../dxf-old/r9-AC1004.dxf "L2LW|WALLS|0.5" same "says:line widths are not written in an AC1004 file")
dxf_check(addlayer_ac1003_no_tables ../dxf-old/r26-AC1003.dxf "ADDLAYER|NEW" "+LAYER:NEW")
dxf_check(setunits_ac1002 ../dxf-old/r25-AC1002.dxf "SETUNITS|12" same "says:$INSUNITS is not written")
dxf_check(list_ac1001 ../dxf-old/r22-AC1001.dxf "LIST" same "says:#1 line color 7 layer 256")

# The checker itself fails a wrong value, and a change it was not told of.
dxf_check(catches_a_wrong_value ezdxf-colors.dxf "C2LW|10|0.5" "color==10 => lineweight=35")
dxf_check(catches_an_unexpected_change ezdxf-colors.dxf "C2LW|10|0.5" "color==30 => lineweight=-1")
dxf_check(catches_a_changed_look ezdxf-colors.dxf "C2LW|10|0.5" "color==10 => lineweight=50" "color==10 => look=kept")
set_tests_properties(dxf_check.catches_a_wrong_value dxf_check.catches_an_unexpected_change
                     dxf_check.catches_a_changed_look PROPERTIES WILL_FAIL TRUE)

# The demo session on the demo floor plan.
add_test(NAME dxf_check.demo
  COMMAND /usr/bin/python3 ${dxf_checker} --xphost $<TARGET_FILE:xphost> --plugin $<TARGET_FILE:dorna>
          --session "C2LW|1|0.5|C2LS|3|7|C2LW|3|0.33|FS2FS|1|2|MPOLY2L|HATCH|ADDLAYER|PLANTS|FIXLAYER|FONTARIAL|STRFACT|0.9|all|SETUNITS|12"
          ${CMAKE_SOURCE_DIR}/examples/floorplan.dxf ${CMAKE_CURRENT_BINARY_DIR}/dxf_check-demo.dxf
          "type==TEXT => font=arial; width=0.9" +STYLE +LAYER:PLANTS "$INSUNITS=2" "type==HATCH => layer=HATCH; look=kept"
          "color==1 => lineweight=50" "color==3 => lineweight=35; linetype=DASHED" "pattern==ANSI31 => pattern=SOLID")

# Damaged copies of the ASCII samples (dxf_recover.py makes them): refused
# naming --recover without it; with it, the entities ezdxf's recover finds,
# and an output ezdxf's audit finds no error in.
file(GLOB dxf_recover_samples ${dxf_data}/*.dxf ${dxf_data}/*.DXF ${CMAKE_CURRENT_SOURCE_DIR}/data/dxf-old/*.dxf)
add_test(NAME dxf_recover
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/dxf_recover.py --xphost $<TARGET_FILE:xphost>
          --work ${CMAKE_CURRENT_BINARY_DIR}/dxf_recover ${dxf_recover_samples})
