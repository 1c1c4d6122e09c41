# Unit tests of the plug-in core over a fake seam to the system (tests/unit/fake_sys.cpp
# stands where the stand-in or core/sys_win32.cpp would), built twice: plainly and under
# AddressSanitizer and UndefinedBehaviorSanitizer. The plain code of the stand-in's name
# mapping (core/posix_names.cpp) and what the stand-in and the fake share
# (MORVANE_SHARED_SEAM_SOURCES) is tested here too, and so is the plain logic of morvhost init
# (host/init_plan.cpp) over the sample files and that of morvhost check (its analysis and
# printer).
set(_unit_dir ${PROJECT_SOURCE_DIR}/tests/unit)
# The plug-ins' own parts come along, without the files that name each plug-in: the
# tests bring their own identity.
set(_unit_sources ${MORVANE_CORE_SOURCES} ${MORVANE_IMAGE_SOURCES} ${MORVANE_ARCHIVE_SOURCES})
list(FILTER _unit_sources EXCLUDE REGEX "_plugin\\.cpp$")
list(TRANSFORM _unit_sources PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE _unit_core)
# The fake stands on what it shares with the stand-in.
list(TRANSFORM MORVANE_SHARED_SEAM_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE _unit_fake)
list(APPEND _unit_fake ${_unit_dir}/fake_sys.cpp)
# morvhost check's analysis and printer, tested over their findings.
list(TRANSFORM MORVANE_CHECK_LOGIC_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE _unit_check)
file(GLOB _unit_tests CONFIGURE_DEPENDS ${_unit_dir}/*_test.cpp)
set(_unit_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

find_package(Threads REQUIRED)

function(morvane_unit_tests target)
  add_executable(${target} ${_unit_core} ${PROJECT_SOURCE_DIR}/core/posix_names.cpp ${_unit_fake}
    ${PROJECT_SOURCE_DIR}/host/init_plan.cpp ${_unit_check} ${_unit_tests})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/core ${_unit_dir} ${MORVANE_GENERATED})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror ${ARGN})
  target_link_options(${target} PRIVATE ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest_main Threads::Threads)
endfunction()

morvane_unit_tests(unit_tests)
morvane_unit_tests(unit_tests_sanitized ${_unit_sanitizers})
# The sanitizers find as much without the optimizer, and the build takes a quarter of the
# time (the tests are large templates of GoogleTest). The plain build keeps the optimizer
# for the code under test and the fake; its test files, GoogleTest's templates for the most
# part, are compiled without it, which halves their time.
target_compile_options(unit_tests_sanitized PRIVATE -O0)
set_source_files_properties(${_unit_tests} PROPERTIES COMPILE_OPTIONS -O0)

add_test(NAME unit COMMAND unit_tests)
add_test(NAME unit_sanitized COMMAND unit_tests_sanitized)
set_tests_properties(unit_sanitized PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
