# Linux: the plug-ins over the stand-in seam, morvhost, and every test.
set(_warnings -Wall -Wextra -Werror)

function(morvane_native_plugin name)
  add_library(${name} MODULE ${MORVANE_CORE_SOURCES} ${ARGN} ${MORVANE_STANDIN_SOURCES} core/entry_posix.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE ${_warnings} -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PRIVATE dl)
endfunction()

morvane_native_plugin(morvarc ${MORVANE_ARCHIVE_SOURCES})
morvane_native_plugin(morvimg ${MORVANE_IMAGE_SOURCES})

# Both plug-ins again, as morvarc_<suffix>.so and morvimg_<suffix>.so, compiled and linked
# with the FLAGS given (a sanitizer) and compiled with the DEFINITIONS given: the builds
# of the stress case and of the fault sweep.
function(morvane_flagged_plugins suffix)
  cmake_parse_arguments(PARSE_ARGV 1 _flagged "" "" "FLAGS;DEFINITIONS")
  foreach(name morvarc morvimg)
    if(name STREQUAL "morvarc")
      set(sources ${MORVANE_ARCHIVE_SOURCES})
    else()
      set(sources ${MORVANE_IMAGE_SOURCES})
    endif()
    add_library(${name}_${suffix} MODULE ${MORVANE_CORE_SOURCES} ${sources} ${MORVANE_STANDIN_SOURCES}
      core/entry_posix.cpp)
    set_target_properties(${name}_${suffix} PROPERTIES PREFIX "" SUFFIX ".so"
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(${name}_${suffix} PRIVATE ${_flagged_DEFINITIONS})
    target_compile_options(${name}_${suffix} PRIVATE ${_warnings} -fno-exceptions -fno-rtti ${_flagged_FLAGS})
    target_link_options(${name}_${suffix} PRIVATE ${_flagged_FLAGS})
    target_link_libraries(${name}_${suffix} PRIVATE dl)
  endforeach()
endfunction()

# morvhost check reads definition files with the core's own code.
add_executable(morvhost host/morvhost.cpp host/whole_file.cpp host/direct_plugin.cpp host/host_posix.cpp ${MORVANE_CHECK_SOURCES}
  ${MORVANE_INIT_SOURCES} ${MORVANE_CORE_SOURCES} ${MORVANE_STANDIN_SOURCES} image/picture_info.cpp archive/listing_format.cpp)
target_include_directories(morvhost PRIVATE ${MORVANE_GENERATED})
target_compile_options(morvhost PRIVATE ${_warnings})
target_link_libraries(morvhost PRIVATE dl)
include(emu/emu.cmake)

# Test equipment: the converter that the end-to-end cases name, and a driver that runs
# one command block through the stand-in seam.
add_executable(fixtool tests/fixtool/fixtool.cpp)
target_compile_options(fixtool PRIVATE ${_warnings})
add_executable(blockrun tests/blockrun/blockrun.cpp ${MORVANE_CORE_SOURCES} ${MORVANE_STANDIN_SOURCES} core/entry_posix.cpp)
target_compile_options(blockrun PRIVATE ${_warnings})
target_link_libraries(blockrun PRIVATE dl)

enable_testing()
include(tests/tests.cmake)
