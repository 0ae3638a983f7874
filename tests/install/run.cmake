# Installs the built tree into a scratch prefix and checks the installation
# from outside: the shared library's file names, soname and exported symbols,
# a consumer project built through the CMake package, and the same consumer
# built through the pkg-config file.
#
# cmake -DBUILD_DIR=<build tree> -DSCRATCH_DIR=<empty or disposable dir>
#       -DCONSUMER_DIR=<this directory> -DLIBDIR=<relative library dir>
#       -DVERSION=<x.y.z> -DSOVERSION=<x> [-DINCLUDEDIR=<relative dir>]
#       [-DCONFIG=<build type>] [-DGENERATOR=<generator>] [-DCXX=<compiler>]
#       [-DEXTRA_FLAGS=<compile and link flags>] [-DNM=<nm>] [-DREADELF=<readelf>]
#       [-DBINDIR=<relative program dir> -DMANDIR=<relative manual dir>]
#       [-DGIS=ON: the GIS module is installed and used]
#       -P run.cmake
cmake_minimum_required(VERSION 3.16)

foreach(var BUILD_DIR SCRATCH_DIR CONSUMER_DIR LIBDIR VERSION SOVERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "run.cmake: ${var} is not set")
  endif()
endforeach()

# Runs a command, stops with its output when it fails.
function(run_checked what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${SCRATCH_DIR}/prefix")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
file(MAKE_DIRECTORY "${SCRATCH_DIR}")

set(config_args)
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
run_checked("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
  --prefix "${prefix}" ${config_args})

# --- The installed files ------------------------------------------------------
if(IS_ABSOLUTE "${LIBDIR}")
  set(libdir "${LIBDIR}")
else()
  set(libdir "${prefix}/${LIBDIR}")
endif()
if(NOT INCLUDEDIR)
  set(INCLUDEDIR include)
endif()
if(IS_ABSOLUTE "${INCLUDEDIR}")
  set(includedir "${INCLUDEDIR}")
else()
  set(includedir "${prefix}/${INCLUDEDIR}")
endif()
foreach(f "${includedir}/Tarvo.h"
          "${libdir}/cmake/Tarvo/TarvoConfig.cmake"
          "${libdir}/cmake/Tarvo/TarvoConfigVersion.cmake"
          "${libdir}/pkgconfig/tarvo.pc")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# --- The program and its manual page -----------------------------------------
if(BINDIR AND MANDIR)
  set(program "${prefix}/${BINDIR}/crosslint")
  set(manpage "${prefix}/${MANDIR}/man1/crosslint.1")
  if(NOT EXISTS "${manpage}")
    message(FATAL_ERROR "not installed: ${manpage}")
  endif()
  file(READ "${manpage}" man_text)
  if(NOT man_text MATCHES "^\\.TH CROSSLINT 1" OR
     NOT man_text MATCHES "exit\\\\-code")
    message(FATAL_ERROR "${manpage} is not the manual page:\n${man_text}")
  endif()
  # Run from the prefix: the program finds the installed library by itself.
  run_checked("installed crosslint --version" "${program}" --version)
  if(NOT run_output STREQUAL "crosslint ${VERSION} (Tarvo ${VERSION})\n")
    message(FATAL_ERROR "crosslint --version printed '${run_output}'")
  endif()
endif()

# --- The GIS module, found by the installed program and Python module ------
# Two crossing lines as GeoJSON: one crossing and four free ends.
if(GIS)
  set(gis_module "${libdir}/crosslint/crosslint-gis.so")
  if(NOT EXISTS "${gis_module}")
    message(FATAL_ERROR "not installed: ${gis_module}")
  endif()
  set(lines "${SCRATCH_DIR}/lines.geojson")
  file(WRITE "${lines}" "{\"type\":\"FeatureCollection\",\"features\":["
    "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":"
    "\"LineString\",\"coordinates\":[[0,0],[10,10]]}},"
    "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":"
    "\"LineString\",\"coordinates\":[[0,10],[10,0]]}}]}\n")
  if(BINDIR)
    run_checked("installed crosslint on a GeoJSON file"
      "${prefix}/${BINDIR}/crosslint" "${lines}")
    if(NOT run_output MATCHES "Singularities found in segment incidences \\(3\\)"
       OR NOT run_output MATCHES "Inner crossing: ")
      message(FATAL_ERROR "installed crosslint on GeoJSON printed:\n${run_output}")
    endif()
  endif()
  # The installed Python module, where it was installed, with the first
  # interpreter on the PATH that has numpy.
  # The package tarvo holds the compiled module tarvo/_tarvo*.so.
  file(GLOB_RECURSE py_modules "${prefix}/*/tarvo/_tarvo*.so")
  if(py_modules)
    list(GET py_modules 0 py_module)
    get_filename_component(py_dir "${py_module}" DIRECTORY)
    get_filename_component(py_dir "${py_dir}" DIRECTORY)
    set(python "")
    string(REPLACE ":" ";" path_dirs "$ENV{PATH}")
    foreach(dir IN LISTS path_dirs)
      if(NOT python AND EXISTS "${dir}/python3")
        execute_process(COMMAND "${dir}/python3" -c "import numpy"
          RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
        if(rc EQUAL 0)
          set(python "${dir}/python3")
        endif()
      endif()
    endforeach()
    # The interpreter is not instrumented: a sanitizer's runtime, and the
    # C++ runtime with it, are loaded ahead of it.
    set(py_env "PYTHONPATH=${py_dir}")
    set(runtime "")
    if(EXTRA_FLAGS MATCHES "-fsanitize=address")
      set(runtime libasan.so)
      list(APPEND py_env ASAN_OPTIONS=detect_leaks=0)
    elseif(EXTRA_FLAGS MATCHES "-fsanitize=thread")
      set(runtime libtsan.so)
    endif()
    if(runtime)
      if(NOT CXX)
        set(CXX c++)
      endif()
      set(preload "")
      foreach(lib ${runtime} libstdc++.so)
        execute_process(COMMAND "${CXX}" -print-file-name=${lib}
          OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(APPEND preload "${path}:")
      endforeach()
      list(APPEND py_env "LD_PRELOAD=${preload}")
    endif()
    if(python)
      # (Lines, not semicolons: the command passes through a list.)
      run_checked("installed Python module on a GeoJSON file"
        "${CMAKE_COMMAND}" -E env ${py_env} "${python}" -c
        "import tarvo\nprint(sorted(tarvo.check_file('${lines}')['kind']))")
      if(NOT run_output MATCHES "crossing")
        message(FATAL_ERROR "tarvo.check_file on GeoJSON with ${python} gave:\n${run_output}")
      endif()
      message(STATUS "Python on GeoJSON: ${run_output}")
    else()
      message(STATUS "Python module installed, but no python3 with numpy")
    endif()
  endif()
endif()

# libTarvo.so -> libTarvo.so.<major> -> libTarvo.so.<x.y.z>, the soname being
# libTarvo.so.<major>.
set(link_name "libTarvo.so")
set(soname "libTarvo.so.${SOVERSION}")
set(real_name "libTarvo.so.${VERSION}")
foreach(pair "${link_name}>${soname}" "${soname}>${real_name}")
  string(REPLACE ">" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(NOT IS_SYMLINK "${libdir}/${from}")
    message(FATAL_ERROR "${libdir}/${from} is not a symbolic link")
  endif()
  file(READ_SYMLINK "${libdir}/${from}" target)
  if(NOT target STREQUAL to)
    message(FATAL_ERROR "${from} points to ${target}, expected ${to}")
  endif()
endforeach()
set(lib "${libdir}/${real_name}")
if(IS_SYMLINK "${lib}" OR NOT EXISTS "${lib}")
  message(FATAL_ERROR "${lib} is not a regular file")
endif()

if(NOT READELF)
  find_program(READELF readelf)
endif()
if(NOT READELF)
  message(FATAL_ERROR "readelf not found")
endif()
run_checked("readelf" "${READELF}" -d "${lib}")
if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[${soname}\\]")
  message(FATAL_ERROR "${lib} does not carry the soname ${soname}:\n${run_output}")
endif()

# Only the classes and functions of the public header are exported: none of
# the representation's internals (nodes, members, cursors, visitors).
if(NOT NM)
  find_program(NM nm)
endif()
if(NOT NM)
  message(FATAL_ERROR "nm not found")
endif()
run_checked("nm" "${NM}" -D --defined-only --no-sort --no-demangle "${lib}")
set(mangled "${run_output}")
run_checked("nm" "${NM}" -D --defined-only --no-sort --demangle "${lib}")
set(demangled "${run_output}")
string(REPLACE ";" "\\;" mangled "${mangled}")
string(REPLACE ";" "\\;" demangled "${demangled}")
string(REPLACE "\n" ";" mangled "${mangled}")
string(REPLACE "\n" ";" demangled "${demangled}")
list(LENGTH mangled num_mangled)
list(LENGTH demangled num_demangled)
if(NOT num_mangled EQUAL num_demangled)
  message(FATAL_ERROR "nm listings differ in length")
endif()
set(public_names
  "XyPoint" "XyRangeI" "XyRangeD" "XyRange" "RecId" "CurRec" "Rh"
  "XyRtreeRep" "XyRtree" "SearcherRep" "Searcher" "ThreadLender"
  "NeighbourGroups" "NeighbourScan" "LoadSource"
  "CsizeString<[0-9]+>")
string(REPLACE ";" "|" public_re "${public_names}")
set(public_re
  "^((vtable|typeinfo|typeinfo name|VTT|construction vtable) for )?(${public_re})(::|$)")
set(exported_api "")
set(unexpected "")
set(num_public 0)
math(EXPR last "${num_mangled} - 1")
foreach(i RANGE ${last})
  list(GET mangled ${i} m)
  list(GET demangled ${i} d)
  # "<address> <type> <name>"; only C++ names are checked, the others are the
  # toolchain's own (_init, sanitizer bookkeeping and the like).
  if(NOT m MATCHES "^[0-9a-fA-F]* *[A-Za-z] +(_Z.*)$")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${d}")
  if(name MATCHES "^tarvoAssertFailed\\(" OR name MATCHES "${public_re}")
    math(EXPR num_public "${num_public} + 1")
    string(APPEND exported_api "${name}\n")
  else()
    string(APPEND unexpected "  ${name}\n")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "${lib} exports symbols outside the public interface:\n"
    "${unexpected}")
endif()
foreach(required "XyRtree::setUfRep()" "Searcher::init(XyRtree&)"
                 "CurRec::init()" "XyRtree::~XyRtree()")
  string(FIND "${exported_api}" "${required}" pos)
  if(pos EQUAL -1)
    message(FATAL_ERROR "${lib} does not export ${required}")
  endif()
endforeach()

# --- A consumer through the CMake package -------------------------------------
set(consumer_build "${SCRATCH_DIR}/consumer-cmake")
set(configure_args -S "${CONSUMER_DIR}" -B "${consumer_build}"
  "-DCMAKE_PREFIX_PATH=${prefix}")
if(GENERATOR)
  list(APPEND configure_args -G "${GENERATOR}")
endif()
if(CXX)
  list(APPEND configure_args "-DCMAKE_CXX_COMPILER=${CXX}")
endif()
if(CONFIG)
  list(APPEND configure_args "-DCMAKE_BUILD_TYPE=${CONFIG}")
endif()
if(EXTRA_FLAGS)
  list(APPEND configure_args "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
endif()
run_checked("configuring the consumer" "${CMAKE_COMMAND}" ${configure_args})
run_checked("building the consumer" "${CMAKE_COMMAND}" --build
  "${consumer_build}" ${config_args})
set(consumer "${consumer_build}/consumer")
if(CONFIG AND NOT EXISTS "${consumer}")
  set(consumer "${consumer_build}/${CONFIG}/consumer")
endif()
run_checked("running the consumer (CMake package)" "${consumer}")
message(STATUS "CMake package: ${run_output}")

# --- The same consumer through pkg-config -------------------------------------
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found")
endif()
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
run_checked("pkg-config" "${PKG_CONFIG}" --cflags --libs tarvo)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
if(NOT CXX)
  set(CXX c++)
endif()
set(consumer_pc "${SCRATCH_DIR}/consumer-pc")
run_checked("compiling the consumer with pkg-config flags" "${CXX}" -std=c++17
  ${extra} "${CONSUMER_DIR}/main.cpp" -o "${consumer_pc}" ${pc_flags})
run_checked("running the consumer (pkg-config)" "${CMAKE_COMMAND}" -E env
  "LD_LIBRARY_PATH=${libdir}" "${consumer_pc}")
message(STATUS "pkg-config: ${run_output}")
