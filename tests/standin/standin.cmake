# Tests of the Linux stand-in of the seam itself (tests/standin): where the fake of the
# unit tests makes a claim about the system that the stand-in can back, run on the
# stand-in's own code: the lock check, the kinds of handles, the %NAME% expansion over
# the real environment, a pipe as a process's standard error, the debug output's switch.
add_executable(standin_tests ${CMAKE_CURRENT_LIST_DIR}/standin_test.cpp ${MORVANE_STANDIN_SOURCES} core/text.cpp
  core/pipe_reader.cpp)
target_include_directories(standin_tests PRIVATE ${PROJECT_SOURCE_DIR}/core)
target_compile_options(standin_tests PRIVATE -Wall -Wextra -Werror)
target_link_libraries(standin_tests PRIVATE GTest::gtest_main Threads::Threads dl)
add_test(NAME standin COMMAND standin_tests)
