# Programs that run on the build machine while the project builds: the song
# tables' generator (song/), the shader packer and the executable packer
# (host/tools/). A cross build cannot run what it builds, so it builds them
# natively first, from this same source tree configured with
# SYNTH_SONG_TABLES_ONLY (the engine, the language and these programs alone,
# with the build machine's compiler), in the folder native/ of its build.
#
# For each program NAME this sets build_tool_NAME (the program to run) and
# build_tool_NAME_depends (what a custom command that runs it depends on).
set(synth_build_tools make_song_tables pack_shader pack_exe)
# Where each program lands in a build folder.
set(build_tool_dir_make_song_tables song)
set(build_tool_dir_pack_shader host/tools)
set(build_tool_dir_pack_exe host/tools)

if(CMAKE_CROSSCOMPILING)
  if(SYNTH_SONG_TABLES_ONLY)
    message(FATAL_ERROR "SYNTH_SONG_TABLES_ONLY builds the build machine's programs: "
                        "configure it without a cross toolchain")
  endif()
  set(SYNTH_SONG_TABLES_PROGRAM "" CACHE FILEPATH
      "a make_song_tables a native build of this same tree has built, used instead of building one (its build's other build-machine programs are used too)")
endif()

if(CMAKE_CROSSCOMPILING AND SYNTH_SONG_TABLES_PROGRAM)
  # A build that has them already (CI's release build) spares building the
  # engine and the language natively a second time.
  if(NOT EXISTS ${SYNTH_SONG_TABLES_PROGRAM})
    message(FATAL_ERROR "SYNTH_SONG_TABLES_PROGRAM: ${SYNTH_SONG_TABLES_PROGRAM} does not exist")
  endif()
  cmake_path(GET SYNTH_SONG_TABLES_PROGRAM PARENT_PATH native_song_dir)
  cmake_path(GET native_song_dir PARENT_PATH native_build)
  foreach(tool ${synth_build_tools})
    set(build_tool_${tool} ${native_build}/${build_tool_dir_${tool}}/${tool}${CMAKE_HOST_EXECUTABLE_SUFFIX})
    set(build_tool_${tool}_depends ${build_tool_${tool}})
  endforeach()
elseif(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(native_build ${CMAKE_BINARY_DIR}/native)
  set(native_programs "")
  foreach(tool ${synth_build_tools})
    set(build_tool_${tool} ${native_build}/${build_tool_dir_${tool}}/${tool}${CMAKE_HOST_EXECUTABLE_SUFFIX})
    set(build_tool_${tool}_depends native_build_tools ${build_tool_${tool}})
    list(APPEND native_programs ${build_tool_${tool}})
  endforeach()
  # Built every time the cross build is (a no-op when nothing changed), so
  # that a change to the language reaches the tables; a program file changes
  # only when it was relinked, and only then is what it makes rewritten.
  ExternalProject_Add(native_build_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${native_build}
    PREFIX ${native_build}/external
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DSYNTH_SONG_TABLES_ONLY=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${synth_build_tools}
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${native_programs}
    INSTALL_COMMAND ""
    TEST_COMMAND ""
    LOG_CONFIGURE TRUE
    LOG_BUILD TRUE
    LOG_OUTPUT_ON_FAILURE TRUE)
else()
  foreach(tool ${synth_build_tools})
    set(build_tool_${tool} $<TARGET_FILE:${tool}>)
    set(build_tool_${tool}_depends ${tool})
  endforeach()
endif()
