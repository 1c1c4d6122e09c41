# Tests of morvemu's own parts (tests/emu): the emulator's checks of the calling
# conventions and the heap, calls through stubs, and the PE loader on a .spi and a .spha
# DLL of the Windows builds (built first by scripts/presets.sh; a missing DLL fails).
add_executable(emu_tests tests/emu/emu_test.cpp emu/imports.cpp emu/machine.cpp emu/pe_image.cpp
  ${MORVANE_STANDIN_SOURCES} core/text.cpp)
target_include_directories(emu_tests PRIVATE ${UNICORN_INCLUDE_DIR})
target_compile_options(emu_tests PRIVATE -Wall -Wextra -Werror)
target_link_libraries(emu_tests PRIVATE GTest::gtest ${UNICORN_LIBRARY} dl)
add_test(NAME emu COMMAND emu_tests ${CMAKE_SOURCE_DIR}/build/win-x86/morvimg.spi
                                    ${CMAKE_SOURCE_DIR}/build/win-arm64/morvarc.spha)
