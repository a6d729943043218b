# Run at build time (cmake -P): writes the manual pages synth(1) and
# synth-COMMAND(1) for each command into OUTPUT_DIR with help2man, from the
# built tool SYNTH's own --help and --version, so that they say what the tool
# does. The commands come from the tool too (synth complete commands).
execute_process(COMMAND ${SYNTH} complete commands OUTPUT_VARIABLE listing
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR listing STREQUAL "")
  message(FATAL_ERROR "${SYNTH} complete commands: no commands (exit ${result})")
endif()
execute_process(COMMAND ${SYNTH} --version OUTPUT_VARIABLE version_line
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version_line MATCHES "^synth ([^ ]+)")
  message(FATAL_ERROR "${SYNTH} --version: '${version_line}' (exit ${result})")
endif()
set(version ${CMAKE_MATCH_1})

# The pages' date is the commit's, not the day of the build, so that two
# builds of one commit write the same pages; a SOURCE_DATE_EPOCH set by a
# packager wins (help2man reads it).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND GIT_EXECUTABLE)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result
    ERROR_QUIET)
  if(result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()

file(REMOVE_RECURSE ${OUTPUT_DIR})
file(MAKE_DIRECTORY ${OUTPUT_DIR})
string(REPLACE "\n" ";" lines "${listing}")
set(see_also "")
set(pages "")
foreach(line ${lines})
  if(line MATCHES "^([^\t]+)\t(.*)$")
    list(APPEND pages ${CMAKE_MATCH_1})
    set(summary_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    string(APPEND see_also ".BR synth-${CMAKE_MATCH_1} (1)\n")
  endif()
endforeach()
file(WRITE ${OUTPUT_DIR}/see-also.h2m "[SEE ALSO]\n.BR synth (1)\n${see_also}")

# help2man names a page after the first word of --version; each command's
# page is named synth-COMMAND, as man finds it.
function(write_page page command summary)
  execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section 1 --name ${summary}
            --version-string "${page} ${version}" --manual "User Commands"
            --source "synth ${version}" --include ${OUTPUT_DIR}/see-also.h2m
            --output ${OUTPUT_DIR}/${page}.1 "'${SYNTH}' ${command}"
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man for ${page}: ${error}")
  endif()
  # The help's usage line, which help2man reads as text, is the synopsis.
  file(READ ${OUTPUT_DIR}/${page}.1 text)
  string(REGEX REPLACE "\n\\.SH DESCRIPTION\nusage: ([^\n]*)\n(\\.PP\n)?"
                       "\n.SH SYNOPSIS\n\\1\n.SH DESCRIPTION\n" text "${text}")
  file(WRITE ${OUTPUT_DIR}/${page}.1 "${text}")
endfunction()
write_page(synth "" "render, play, check, convert and export songs")
foreach(command ${pages})
  # A summary says what the command does: "render a song to ..."
  write_page(synth-${command} ${command} "${summary_${command}}")
endforeach()
file(REMOVE ${OUTPUT_DIR}/see-also.h2m)
