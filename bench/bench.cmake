# morvbench, the benchmark host (bench/morvbench.cpp): natively over the .so plug-ins, and
# as morvbench.exe in the x86-64 build for the .sph DLLs under wine64. It loads plug-ins
# through morvhost's platform layer and starts its baselines' commands through the plug-ins'
# own launcher over their seam (core/launcher.cpp, core/sys.h), so both sides make the same
# system calls. bench/run.sh drives it.
if(NOT WIN32)
  add_executable(morvbench bench/morvbench.cpp host/whole_file.cpp host/host_posix.cpp core/launcher.cpp
    core/command_output.cpp core/command_trace.cpp core/pipe_reader.cpp core/messages.cpp core/text.cpp core/trace.cpp ${MORVANE_STANDIN_SOURCES})
  target_compile_options(morvbench PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(morvbench PRIVATE dl)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
  add_executable(morvbench bench/morvbench.cpp host/whole_file.cpp host/host_win32.cpp host/headless_win32.cpp
    ${MORVANE_CORE_SOURCES} core/sys_win32.cpp)
  target_compile_options(morvbench PRIVATE -municode -Wall -Wextra)
  target_link_options(morvbench PRIVATE -municode -static)
  target_link_libraries(morvbench PRIVATE kernel32 user32 psapi)
endif()
