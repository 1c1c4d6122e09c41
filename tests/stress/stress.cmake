# The native stress case (tests/stress/stress.cpp): both plug-ins on many threads at once,
# with a reloading thread and requests made again from a progress callback. Run twice:
#   stress       on morvarc.so and morvimg.so as they ship;
#   stress.tsan  on builds of both plug-ins under ThreadSanitizer, which must report nothing.
add_executable(stress ${CMAKE_CURRENT_LIST_DIR}/stress.cpp)
target_compile_options(stress PRIVATE -Wall -Wextra -Werror)
target_link_libraries(stress PRIVATE dl Threads::Threads)
add_test(NAME stress COMMAND stress $<TARGET_FILE:morvarc> $<TARGET_FILE:morvimg> $<TARGET_FILE:fixtool>
  ${CMAKE_BINARY_DIR}/stress-scratch/plain)
set_tests_properties(stress PROPERTIES TIMEOUT 300)

set(_tsan -fsanitize=thread -fno-omit-frame-pointer)
function(morvane_tsan_plugin name)
  add_library(${name}_tsan MODULE ${MORVANE_CORE_SOURCES} ${ARGN} core/sys_posix.cpp core/entry_posix.cpp)
  set_target_properties(${name}_tsan PROPERTIES PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name}_tsan PRIVATE -Wall -Wextra -Werror -fno-exceptions -fno-rtti ${_tsan})
  target_link_options(${name}_tsan PRIVATE ${_tsan})
  target_link_libraries(${name}_tsan PRIVATE dl)
endfunction()
morvane_tsan_plugin(morvarc ${MORVANE_ARCHIVE_SOURCES})
morvane_tsan_plugin(morvimg ${MORVANE_IMAGE_SOURCES})

add_executable(stress_tsan ${CMAKE_CURRENT_LIST_DIR}/stress.cpp)
target_compile_options(stress_tsan PRIVATE -Wall -Wextra -Werror ${_tsan})
target_link_options(stress_tsan PRIVATE ${_tsan})
target_link_libraries(stress_tsan PRIVATE dl Threads::Threads)
add_test(NAME stress.tsan COMMAND stress_tsan $<TARGET_FILE:morvarc_tsan> $<TARGET_FILE:morvimg_tsan>
  $<TARGET_FILE:fixtool> ${CMAKE_BINARY_DIR}/stress-scratch/tsan)
set_tests_properties(stress.tsan PROPERTIES TIMEOUT 600
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=stdout")
