# The tool's version: the project's VERSION and the commit the build came
# from, in a small source written on every build (cmake/version_source.cmake)
# and rewritten only when the commit changes, so that a new commit reaches
# `synth --version` without configuring again.
find_package(Git QUIET)
set(synth_version_source ${CMAKE_CURRENT_BINARY_DIR}/version.cpp)
add_custom_target(synth_version_source
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${synth_version_source}
          -DVERSION=${PROJECT_VERSION} -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
          -P ${PROJECT_SOURCE_DIR}/cmake/version_source.cmake
  BYPRODUCTS ${synth_version_source}
  COMMENT "Looking up the commit for synth --version"
  VERBATIM)
add_library(synth_version STATIC ${synth_version_source})
target_include_directories(synth_version PUBLIC ${PROJECT_SOURCE_DIR})
add_dependencies(synth_version synth_version_source)
