# What `cmake --install` puts under the prefix: the synth tool, the demo
# (as synth-demo, clear of other programs' names), the engine, the language
# and the shipped song as static libraries with the headers that say what
# they offer, a CMake package and pkg-config files for them, the studio's
# files when a wasm build has made them, the manual pages, the shell
# completion, and the examples and documents. The LV2 bundle installs
# itself (plugin/).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers go under include/synth, keeping the folders they are included by
# ("synth/engine.h", "lang/song_file.h", "song/shipped_song.h").
set(synth_include_root ${CMAKE_INSTALL_INCLUDEDIR}/synth)
set(synth_public_headers
  synth/engine.h synth/synth.h synth/units.h synth/song_facts.h synth/song_check.h
  synth/song_image.h synth/song_tables.h
  lang/song_file.h lang/assembler.h lang/diagnostics.h lang/diagnostic_table.h
  lang/disassembler.h lang/cpp_export.h
  song/shipped_song.h)
foreach(header ${synth_public_headers})
  cmake_path(GET header PARENT_PATH folder)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${synth_include_root}/${folder}
          COMPONENT development)
endforeach()

# The libraries' own include folders are the source tree's; installed, the
# one folder above.
foreach(target synth_engine synth_lang synth_song)
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${synth_include_root}>)
endforeach()
set_property(TARGET synth_song APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/song>)
set_target_properties(synth_engine PROPERTIES EXPORT_NAME engine)
set_target_properties(synth_lang PROPERTIES EXPORT_NAME lang)
set_target_properties(synth_song PROPERTIES EXPORT_NAME song)
install(TARGETS synth_engine synth_lang synth_song EXPORT synthTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

# find_package(synth): synth::engine, synth::lang, synth::song.
set(synth_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/synth)
install(EXPORT synthTargets NAMESPACE synth:: DESTINATION ${synth_cmake_dir}
        COMPONENT development)
file(WRITE ${PROJECT_BINARY_DIR}/synthConfig.cmake
     "# synth::engine, synth::lang and synth::song, as static libraries.\n"
     "include(CMakeFindDependencyMacro)\n"
     "find_dependency(Threads)\n"
     "include(\${CMAKE_CURRENT_LIST_DIR}/synthTargets.cmake)\n")
# Before 1.0 a minor version may change what the libraries offer.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/synthConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/synthConfig.cmake ${PROJECT_BINARY_DIR}/synthConfigVersion.cmake
        DESTINATION ${synth_cmake_dir} COMPONENT development)

# pkg-config: one file per library, and synth.pc for all three. The prefix
# is found from the file's own place, so that the files hold wherever the
# tree is installed (cmake --install --prefix, a package's staging folder).
set(synth_pc_dir ${PROJECT_BINARY_DIR}/pkgconfig)
file(RELATIVE_PATH synth_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
function(synth_pkg_config name description libs requires)
  file(WRITE ${synth_pc_dir}/${name}.pc
       "prefix=\${pcfiledir}/${synth_pc_to_prefix}\n"
       "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
       "includedir=\${prefix}/${synth_include_root}\n"
       "\n"
       "Name: ${name}\n"
       "Description: ${description}\n"
       "Version: ${PROJECT_VERSION}\n"
       "Requires: ${requires}\n"
       "Cflags: -I\${includedir}\n"
       "Libs: ${libs}\n")
  install(FILES ${synth_pc_dir}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endfunction()
synth_pkg_config(synth-engine "The synth engine: renders songs to frames"
                 "-L\${libdir} -lsynth_engine -pthread" "")
synth_pkg_config(synth-lang "The synth song language: song texts to song images and back"
                 "-L\${libdir} -lsynth_lang" "synth-engine = ${PROJECT_VERSION}")
synth_pkg_config(synth-song "The song that ships with synth, as constant tables"
                 "-L\${libdir} -lsynth_song" "synth-engine = ${PROJECT_VERSION}")
synth_pkg_config(synth "The synth engine, song language and shipped song" ""
                 "synth-song = ${PROJECT_VERSION}, synth-lang = ${PROJECT_VERSION}")

# The programs.
if(TARGET synth)
  install(TARGETS synth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
if(TARGET demo)
  install(PROGRAMS $<TARGET_FILE:demo> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME synth-demo
          COMPONENT runtime)
endif()

# The studio's files, built by the wasm preset; synth studio looks for them
# in share/synth/studio beside its bin folder. Left out when not built.
set(SYNTH_STUDIO_DIR ${PROJECT_SOURCE_DIR}/build/wasm/web/studio CACHE PATH
    "the studio page's folder to install (the wasm build's output)")
install(DIRECTORY ${SYNTH_STUDIO_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/synth/studio OPTIONAL
        COMPONENT runtime)

# Examples and documents.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/synth/examples
        COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/song/shipped.song
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# The shell's completion, which asks the installed tool for its candidates.
install(FILES ${PROJECT_SOURCE_DIR}/completion/synth.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME synth
        COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/completion/_synth
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT runtime)

# Manual pages, synth(1) and synth-COMMAND(1), made by help2man from the
# built tool's help whenever the tool is linked again, so that they cannot
# say other than the tool.
find_program(HELP2MAN help2man)
if(TARGET synth AND HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(synth_man_dir ${PROJECT_BINARY_DIR}/man/man1)
  set(synth_man_stamp ${PROJECT_BINARY_DIR}/man/pages.stamp)
  add_custom_command(
    OUTPUT ${synth_man_stamp}
    COMMAND ${CMAKE_COMMAND} -DSYNTH=$<TARGET_FILE:synth> -DOUTPUT_DIR=${synth_man_dir}
            -DHELP2MAN=${HELP2MAN} -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/man_pages.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${synth_man_stamp}
    DEPENDS synth ${PROJECT_SOURCE_DIR}/cmake/man_pages.cmake
    COMMENT "Writing the manual pages from synth's help"
    VERBATIM)
  add_custom_target(synth_man_pages ALL DEPENDS ${synth_man_stamp})
  install(DIRECTORY ${synth_man_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
elseif(TARGET synth)
  message(STATUS "help2man not found: no manual pages (Debian: help2man)")
endif()

# The Debian package: `cpack` in a build folder writes synth_VERSION_ARCH.deb
# of everything above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME synth)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "song synthesizer: render, play and check songs")
# The summary is the package's first line; this follows it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The synth tool renders song texts and images to audio files, plays them,\n"
    "draws, checks, assembles and exports them, and serves the studio page;\n"
    "with the demo (synth-demo), the LV2 instrument, the engine and the song\n"
    "language as static libraries with their headers, a CMake package and\n"
    "pkg-config files.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "synth developers <synth@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# What the programs link is found by dpkg-shlibdeps. The libraries the tool
# opens only when a command needs them (SDL2 for play, cairo and FFTW for
# plot) are invisible to it, and recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0, libcairo2, libfftw3-double3")
include(CPack)
