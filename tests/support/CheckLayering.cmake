# Compiles one line of C++ against a layer's include root, as a source of
# that layer would: an include of the layer itself or of one below must
# compile, an include of a layer above must fail because the header is not
# there. Run with -DCXX= -DLAYERS= (the layers' roots) -DINCLUDES= (the
# other include directories, ';'-separated as "|") -DWORK= (a scratch
# directory).
string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags -std=c++17 -fsyntax-only)
foreach(dir ${includes})
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})

# layer, header, whether it is visible there
set(CASES
  "model|model/SegRtSet.h|yes"
  "model|analysis/NearMiss.h|no"
  "model|readers/GridSnap.h|no"
  "analysis|model/SegList.h|yes"
  "analysis|readers/GridSnap.h|no"
  "readers|analysis/SegPredicates.h|no"
  "report|readers/GridSnap.h|yes"
  "report|report/writers/RecordWriter.h|no"
  "writers|report/RecordView.h|yes"
  "writers|engine/CheckEngine.h|no"
  "engine|report/writers/CsvWriter.h|yes"
  "engine|cli/CommandLine.h|no"
  "cli|engine/CheckEngine.h|yes")
set(failures "")
foreach(case ${CASES})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 visible)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" stem)
  set(probe ${WORK}/${stem}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} -I${LAYERS}/${layer} ${probe}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(visible STREQUAL "yes" AND NOT rc EQUAL 0)
    string(APPEND failures "${layer} cannot include ${header}:\n${err}\n")
  elseif(visible STREQUAL "no")
    if(rc EQUAL 0)
      string(APPEND failures "${layer} can include ${header}, a layer above\n")
    elseif(NOT err MATCHES "${header}: No such file")
      string(APPEND failures "${layer} including ${header} failed otherwise:\n${err}\n")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
