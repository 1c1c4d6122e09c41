# morvemu: morvhost's commands over the CPU emulator, for the x86 (.spi) and ARM64 (.spha)
# DLLs that no machine here can run. The DLLs' system calls run over the stand-in seam.
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h REQUIRED)
find_library(UNICORN_LIBRARY unicorn REQUIRED)

# The core comes along for "check", which reads definition files with the core's own code.
add_executable(morvemu host/morvhost.cpp host/whole_file.cpp host/host_posix.cpp ${MORVANE_CHECK_SOURCES} ${MORVANE_INIT_SOURCES}
  ${MORVANE_CORE_SOURCES}
  ${MORVANE_STANDIN_SOURCES} image/picture_info.cpp archive/listing_format.cpp emu/emu_plugin.cpp emu/imports.cpp emu/machine.cpp emu/pe_image.cpp)
target_compile_options(morvemu PRIVATE ${_warnings})
target_include_directories(morvemu PRIVATE ${UNICORN_INCLUDE_DIR} ${MORVANE_GENERATED})
target_link_libraries(morvemu PRIVATE ${UNICORN_LIBRARY} dl)
