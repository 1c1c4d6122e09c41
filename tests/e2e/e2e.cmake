# End-to-end cases: one runner and one table of cases (tests/e2e/e2e_runner.cpp), run in several modes:
#   e2e.native.*  build/native/morvhost on morvarc.so and morvimg.so, and build/native/blockrun,
#                 with build/native/fixtool as the converter and archiver of the cases;
#   e2e.wine.*    build/win-x64/morvhost.exe on morvarc.sph and morvimg.sph, blockrun.exe and
#                 fixtool.exe under wine64, in a scratch prefix that e2e.wine.start makes and
#                 boots and e2e.wine.stop ends. The cases that need Debian's converters and
#                 archivers (NativeOnly/*, NativeTools/*) are left out there, and the cases of
#                 the Windows programs that scripts/setup.sh fetches into build/npm-tools
#                 (WineTools/*: 7za.exe, ffmpeg.exe) are left out natively;
#   e2e.wine-932.* the CodePage932/* cases alone, as e2e.wine.* runs its cases, in a prefix
#                 of their own that runs in the Japanese locale ja_JP.UTF-8 (ANSI code page
#                 932), which e2e.wine-932.start compiles into the prefix's root; every
#                 other mode leaves them out.
# The Windows files come from the win-x64 preset's build folder: build it first
# (scripts/presets.sh); a missing file fails the cases.
include(GoogleTest)

add_executable(e2e_runner ${CMAKE_CURRENT_LIST_DIR}/e2e_runner.cpp)
set_target_properties(e2e_runner PROPERTIES CXX_STANDARD 20)
# The table leaves out the fields that keep their defaults.
target_compile_options(e2e_runner PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
# The runner waits for the programs it starts: the optimizer would only make its one large
# file take three times as long to build.
target_compile_options(e2e_runner PRIVATE -O0)
target_link_libraries(e2e_runner PRIVATE GTest::gtest)
# The cases run these; building the runner builds them too.
add_dependencies(e2e_runner morvhost morvarc morvimg blockrun fixtool)

set(_e2e_scratch ${CMAKE_BINARY_DIR}/e2e)
set(_wine_script ${CMAKE_SOURCE_DIR}/scripts/wine.sh)
set(_wine_root ${_e2e_scratch}/wine-prefix)
set(_win_x64 ${CMAKE_SOURCE_DIR}/build/win-x64)

gtest_discover_tests(e2e_runner
  TEST_PREFIX e2e.native.
  NO_PRETTY_VALUES
  TEST_FILTER -WineTools/*:CodePage932/*
  EXTRA_ARGS --mode=native
             --host=$<TARGET_FILE:morvhost>
             --archive=$<TARGET_FILE:morvarc>
             --image=$<TARGET_FILE:morvimg>
             --blockrun=$<TARGET_FILE:blockrun>
             --fixtool=$<TARGET_FILE:fixtool>
             --native-fixtool=$<TARGET_FILE:fixtool>
             --examples=${CMAKE_SOURCE_DIR}/examples
             --scratch=${_e2e_scratch}/native
  PROPERTIES TIMEOUT 120)

# What both wine modes run: the x86-64 DLLs, morvhost.exe and the programs beside them.
set(_e2e_wine_programs
    --host=${_win_x64}/morvhost.exe
    --archive=${_win_x64}/morvarc.sph
    --image=${_win_x64}/morvimg.sph
    --blockrun=${_win_x64}/blockrun.exe
    --fixtool=${_win_x64}/fixtool.exe
    --native-fixtool=$<TARGET_FILE:fixtool>
    --examples=${CMAKE_SOURCE_DIR}/examples)
# Each wine mode has a prefix of its own (e2e.wine's is _wine_root, which seam.wine runs in
# too), made and booted by its start and ended by its stop; the cases of a mode share its
# prefix, its per-user folder and its temporary folder: one at a time. e2e.wine also hands
# the cases the Windows programs of build/npm-tools; e2e.wine-932's prefix runs in the
# Japanese locale.
foreach(_wine wine wine-932)
  string(REPLACE "-" "_" _fixture e2e_${_wine})
  set(_root ${_e2e_scratch}/${_wine}-prefix)
  if(_wine STREQUAL "wine")
    set(_filter -NativeOnly/*:NativeHostOnly/*:NativeTools/*:CodePage932/*)
    set(_tools --7za-exe=${CMAKE_SOURCE_DIR}/build/npm-tools/7za.exe
               --ffmpeg-exe=${CMAKE_SOURCE_DIR}/build/npm-tools/ffmpeg.exe)
    set(_locale)
  else()
    set(_filter CodePage932/*)
    set(_tools)
    set(_locale ja_JP.UTF-8)
  endif()
  gtest_discover_tests(e2e_runner
    TEST_PREFIX e2e.${_wine}.
    NO_PRETTY_VALUES
    TEST_FILTER ${_filter}
    EXTRA_ARGS --mode=wine
               ${_e2e_wine_programs}
               --scratch=${_e2e_scratch}/${_wine}
               --wine-script=${_wine_script}
               --wine-root=${_root}
               ${_tools}
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED ${_fixture} RESOURCE_LOCK ${_fixture}_prefix)
  add_test(NAME e2e.${_wine}.start COMMAND bash ${_wine_script} start ${_root} ${_locale})
  set_tests_properties(e2e.${_wine}.start PROPERTIES FIXTURES_SETUP ${_fixture} TIMEOUT 400)
  add_test(NAME e2e.${_wine}.stop COMMAND bash ${_wine_script} stop ${_root})
  set_tests_properties(e2e.${_wine}.stop PROPERTIES FIXTURES_CLEANUP ${_fixture} TIMEOUT 120)
endforeach()

# e2e.emu-x86.* and e2e.emu-arm64.*: build/native/morvemu (morvhost's commands over the CPU
# emulator) on the .spi DLLs of the win-x86 preset and the .spha DLLs of the win-arm64
# preset, with the native mode's paths and fixtool. Each mode's start empties its call log;
# every_export_called reads it after the cases: every export of both DLLs must have been
# called at least once (and so been through the emulator's checks of the calling convention).
add_dependencies(e2e_runner morvemu)
foreach(_emu x86:win-x86:spi arm64:win-arm64:spha)
  string(REPLACE ":" ";" _emu ${_emu})
  list(GET _emu 0 _cpu)
  list(GET _emu 1 _preset)
  list(GET _emu 2 _ext)
  set(_dlls ${CMAKE_SOURCE_DIR}/build/${_preset})
  set(_log ${_e2e_scratch}/emu-${_cpu}-calls.log)
  gtest_discover_tests(e2e_runner
    TEST_PREFIX e2e.emu-${_cpu}.
    NO_PRETTY_VALUES
    # The blocks of real tools run the same on every build: natively and under wine only.
    # blockrun is a Linux program, and a few cases say why no emulated DLL can take part
    # (HostOnly, NativeHostOnly). morvemu's check is morvhost's own code, natively compiled:
    # its rows run natively and under wine (Check/Cases), while CheckAgreesWithPlugin, where
    # the DLL answers too, runs here as well.
    TEST_FILTER -WineTools/*:NativeTools/*:HostOnly/*:NativeHostOnly/*:Check/Cases.*:CodePage932/*
    EXTRA_ARGS --mode=emu-${_cpu}
               --host=$<TARGET_FILE:morvemu>
               --archive=${_dlls}/morvarc.${_ext}
               --image=${_dlls}/morvimg.${_ext}
               --blockrun=$<TARGET_FILE:blockrun>
               --fixtool=$<TARGET_FILE:fixtool>
               --native-fixtool=$<TARGET_FILE:fixtool>
               --examples=${CMAKE_SOURCE_DIR}/examples
               --scratch=${_e2e_scratch}/emu-${_cpu}
               --call-log=${_log}
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED e2e_emu_${_cpu})
  add_test(NAME e2e.emu-${_cpu}.start COMMAND ${CMAKE_COMMAND} -E rm -f ${_log})
  set_tests_properties(e2e.emu-${_cpu}.start PROPERTIES FIXTURES_SETUP e2e_emu_${_cpu})
  add_test(NAME e2e.emu-${_cpu}.every_export_called
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_calls.sh ${_log} morvarc.${_ext} morvimg.${_ext})
  set_tests_properties(e2e.emu-${_cpu}.every_export_called PROPERTIES FIXTURES_CLEANUP e2e_emu_${_cpu})
endforeach()
