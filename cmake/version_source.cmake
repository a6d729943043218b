# Run at build time (cmake -P): writes the tool's version source OUTPUT with
# VERSION and the commit SOURCE_DIR is checked out at ("unknown" outside a
# git checkout). The file is rewritten only when its text changes, so that a
# build on the same commit compiles nothing again.
set(commit unknown)
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
    OUTPUT_VARIABLE git_commit
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(git_result EQUAL 0 AND git_commit MATCHES "^[0-9a-f]+$")
    set(commit ${git_commit})
  endif()
endif()
set(text "// Written by cmake/version_source.cmake at build time.
#include \"tools/version.h\"

namespace tools {
const char* const kVersion = \"${VERSION}\";
const char* const kCommit = \"${commit}\";
}  // namespace tools
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
