# The shader packer on small sources: what it keeps, what it drops, what it
# refuses. Run as: cmake -DPACK=pack.cmake -DHERE=this-dir -DWORK=dir -P pack_test.cmake
function(pack source name result_variable output_variable)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCES=${HERE}/${source} -DOUTPUT=${WORK}/${name}.cpp -DNAME=${name}
            -P ${PACK}
    RESULT_VARIABLE result ERROR_VARIABLE error)
  set(${result_variable} ${result} PARENT_SCOPE)
  set(${output_variable} "${error}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK})

# Comments and needless spaces go; spaces between words and in "- -" stay.
pack(tricky.glsl kTricky result error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing tricky.glsl failed: ${error}")
endif()
file(READ ${WORK}/kTricky.cpp generated)
# The literal's pieces joined again: what lies between "=\n    \"" and
# "\"\n;", without the joins.
string(FIND "${generated}" "=\n    \"" begin)
string(FIND "${generated}" "\"\n;" end)
math(EXPR begin "${begin} + 7")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${generated}" ${begin} ${length} text)
string(REPLACE "\"\n    \"" "" text "${text}")
file(READ ${HERE}/tricky.expected expected)
if(NOT text STREQUAL expected)
  message(FATAL_ERROR "packed text differs:\n  got      ${text}\n  expected ${expected}")
endif()
if(NOT generated MATCHES "extern const char kTricky\\[\\];")
  message(FATAL_ERROR "the generated source does not declare kTricky:\n${generated}")
endif()

# What cannot go into a one-line C++ literal is refused, naming the file, and
# so is a comment left open.
foreach(case preprocessor quote unclosed)
  pack(${case}.glsl k${case} result error)
  if(result EQUAL 0)
    message(FATAL_ERROR "${case}.glsl was packed; it should be refused")
  endif()
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  if(NOT error MATCHES "${case}.glsl: (the shader text may not contain|a block comment)")
    message(FATAL_ERROR "${case}.glsl refused without naming it: ${error}")
  endif()
  if(EXISTS ${WORK}/k${case}.cpp)
    message(FATAL_ERROR "${case}.glsl left an output behind")
  endif()
endforeach()
message(STATUS "pack_test: all cases passed")
