# Looks for what the Python package needs and sets TALLOWMERE_PYTHON_AVAILABLE
# (with TALLOWMERE_PYTHON_WHY_NOT saying why not). The package is built for
# Debian's own interpreter when there is one: the first python3 on PATH may be
# a separate installation that does not see Debian's pybind11 and numpy.
set(TALLOWMERE_PYTHON_AVAILABLE OFF)
set(TALLOWMERE_PYTHON_WHY_NOT "")
if(TALLOWMERE_SANITIZE OR TALLOWMERE_TSAN OR TALLOWMERE_FUZZ)
  # A sanitized extension cannot be loaded into an uninstrumented interpreter.
  set(TALLOWMERE_PYTHON_WHY_NOT "this is a sanitizer build, and the interpreter is not instrumented")
  return()
endif()
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter the Python package is built for")
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(NOT Python3_Interpreter_FOUND OR NOT Python3_Development.Module_FOUND)
  set(TALLOWMERE_PYTHON_WHY_NOT "no Python 3 headers for ${Python3_EXECUTABLE} (apt-get install python3-dev)")
  return()
endif()
find_package(pybind11 2.6 CONFIG QUIET)
if(NOT pybind11_FOUND)
  set(TALLOWMERE_PYTHON_WHY_NOT "no pybind11 (apt-get install pybind11-dev)")
  return()
endif()
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy"
  RESULT_VARIABLE numpy_status OUTPUT_QUIET ERROR_QUIET)
if(NOT numpy_status EQUAL 0)
  set(TALLOWMERE_PYTHON_WHY_NOT "no numpy for ${Python3_EXECUTABLE} (apt-get install python3-numpy)")
  return()
endif()
set(TALLOWMERE_PYTHON_AVAILABLE ON)
