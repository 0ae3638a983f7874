# Installs the build tree into a scratch prefix and imports the installed
# module there, with nothing of the build tree on the search paths: it must
# load the installed library, found relative to itself.
#
# cmake -DBUILD_DIR=<build tree> -DSCRATCH_DIR=<disposable dir>
#       -DPYTHON=<interpreter> -DPYDIR=<module dir, relative to the prefix>
#       -DLIBDIR=<library dir, relative to the prefix> [-DCONFIG=<type>]
#       -P install_check.cmake
cmake_minimum_required(VERSION 3.16)

foreach(var BUILD_DIR SCRATCH_DIR PYTHON PYDIR LIBDIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "install_check.cmake: ${var} is not set")
  endif()
endforeach()

set(prefix "${SCRATCH_DIR}/prefix")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
file(MAKE_DIRECTORY "${SCRATCH_DIR}")
set(config_args)
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
    --prefix "${prefix}" ${config_args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()

set(check [=[
import os, sys
import tarvo
prefix = os.path.realpath(sys.argv[1])
libdir = os.path.realpath(sys.argv[2])
module = os.path.realpath(tarvo.__file__)
assert module.startswith(prefix + os.sep), module
with open("/proc/self/maps") as maps:
    libs = {os.path.realpath(line.split()[-1]) for line in maps
            if "libTarvo.so" in line}
assert libs and all(lib.startswith(libdir + os.sep) for lib in libs), libs
t = tarvo.RTree()
t.load([7, 8], [[0, 0, 1, 1], [2, 2, 3, 3]])
assert list(t.search((0.5, 0.5, 0.5, 0.5))) == [7]
print("installed module", module, "with", *libs)
]=])
set(ENV{PYTHONPATH} "${prefix}/${PYDIR}")
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND "${PYTHON}" -c "${check}" "${prefix}" "${prefix}/${LIBDIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed module failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")

# The QGIS plugin beside it, where a QGIS of that prefix loads plugins.
if(QGISDIR AND NOT EXISTS "${prefix}/${QGISDIR}/crosslint/metadata.txt")
  message(FATAL_ERROR "the QGIS plugin is not installed in ${prefix}/${QGISDIR}")
endif()
