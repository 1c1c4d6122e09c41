# The native stress case (tests/stress/stress.cpp): both plug-ins on many threads at once,
# with a reloading thread and requests made again from a progress callback, on
# morvarc.so and morvimg.so as they ship.
add_executable(stress ${CMAKE_CURRENT_LIST_DIR}/stress.cpp)
target_compile_options(stress PRIVATE -Wall -Wextra -Werror)
target_link_libraries(stress PRIVATE dl Threads::Threads)
add_test(NAME stress COMMAND stress $<TARGET_FILE:morvarc> $<TARGET_FILE:morvimg> $<TARGET_FILE:fixtool>
  ${CMAKE_BINARY_DIR}/stress-scratch/plain)
set_tests_properties(stress PROPERTIES TIMEOUT 300)

# Builds of both plug-ins, of the driver and the test below them under a sanitizer:
#   stress.tsan  ThreadSanitizer, which must report nothing;
#   stress.asan  AddressSanitizer with leak detection, many more rounds: more than a
#                thousand picture and a thousand archive requests, with nothing leaked
#                and nothing left in the temporary folder.
function(morvane_sanitized_stress short sanitizer rounds environment)
  set(flags -fsanitize=${sanitizer} -fno-omit-frame-pointer)
  morvane_flagged_plugins(${short} FLAGS ${flags})
  add_executable(stress_${short} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/stress.cpp)
  target_compile_options(stress_${short} PRIVATE -Wall -Wextra -Werror ${flags})
  target_link_options(stress_${short} PRIVATE ${flags})
  target_link_libraries(stress_${short} PRIVATE dl Threads::Threads)
  add_test(NAME stress.${short} COMMAND stress_${short} $<TARGET_FILE:morvarc_${short}> $<TARGET_FILE:morvimg_${short}>
    $<TARGET_FILE:fixtool> ${CMAKE_BINARY_DIR}/stress-scratch/${short} ${rounds})
  set_tests_properties(stress.${short} PROPERTIES TIMEOUT 900 ENVIRONMENT "${environment}")
endfunction()
morvane_sanitized_stress(tsan thread 12
  "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=stdout")
morvane_sanitized_stress(asan address 170
  "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=66:log_path=stdout")
