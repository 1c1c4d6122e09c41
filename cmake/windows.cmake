# The DLLs for one Windows processor. They link no C runtime: their own entry point and
# memory functions, no exceptions, no RTTI, imports from KERNEL32.dll and USER32.dll only.
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_C_STANDARD_LIBRARIES "")
set(_plugin_flags -fno-exceptions -fno-rtti -ffreestanding -fno-stack-protector -Wall -Wextra -Werror)
# Stripped: the DLLs carry no symbol tables.
set(_plugin_link -nostdlib -s)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  # x86 unwinds without tables; x86-64 and ARM64 keep theirs, which the system needs to
  # walk the stack through the plug-in (a host's exception, a debugger, a crash report).
  list(APPEND _plugin_flags -fno-asynchronous-unwind-tables)
  # stdcall exports come out undecorated through the module-definition file.
  list(APPEND _plugin_link -Wl,-e,_DllMainCRTStartup@12 -Wl,--enable-stdcall-fixup -Wl,--kill-at)
else()
  list(APPEND _plugin_link -Wl,-e,DllMainCRTStartup)
endif()

if(MORVANE_ARM64)
  # No stack probes on ARM64: frames stay below one page, which the build enforces.
  list(APPEND _plugin_flags -mno-stack-arg-probe -Wframe-larger-than=4000 -Werror=frame-larger-than
       -Wno-unused-command-line-argument)
  # This clang leaves the unwind tables out unless asked.
  list(APPEND _plugin_flags -fasynchronous-unwind-tables)
  find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(_import_libs)
  foreach(_dll kernel32 user32)
    set(_lib ${CMAKE_BINARY_DIR}/lib${_dll}.a)
    add_custom_command(OUTPUT ${_lib}
      COMMAND ${LLVM_DLLTOOL} -m arm64 -d ${CMAKE_SOURCE_DIR}/cmake/arm64/${_dll}.def -l ${_lib}
      DEPENDS ${CMAKE_SOURCE_DIR}/cmake/arm64/${_dll}.def)
    list(APPEND _import_libs ${_lib})
  endforeach()
  add_custom_target(arm64_import_libs DEPENDS ${_import_libs})
  set(_plugin_libs ${_import_libs})
else()
  set(_plugin_libs kernel32 user32 gcc)
endif()

function(morvane_plugin name def)
  add_library(${name} SHARED ${MORVANE_CORE_SOURCES} ${ARGN}
    core/sys_win32.cpp core/freestanding.cpp ${def})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${MORVANE_PLUGIN_SUFFIX}")
  target_compile_options(${name} PRIVATE ${_plugin_flags})
  target_link_options(${name} PRIVATE ${_plugin_link})
  target_link_libraries(${name} PRIVATE ${_plugin_libs})
  if(MORVANE_ARM64)
    add_dependencies(${name} arm64_import_libs)
  endif()
endfunction()

# The memory functions must stay loops, not calls to themselves.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(core/freestanding.cpp PROPERTIES
    COMPILE_OPTIONS "-fno-builtin;-fno-tree-loop-distribute-patterns")
else()
  set_source_files_properties(core/freestanding.cpp PROPERTIES COMPILE_OPTIONS "-fno-builtin")
endif()

morvane_plugin(morvarc archive/morvarc.def ${MORVANE_ARCHIVE_SOURCES})
morvane_plugin(morvimg image/morvimg.def ${MORVANE_IMAGE_SOURCES})

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
  # morvhost check reads definition files with the core's own code.
  add_executable(morvhost host/morvhost.cpp host/whole_file.cpp host/direct_plugin.cpp host/host_win32.cpp host/headless_win32.cpp
    host/check.cpp ${MORVANE_CORE_SOURCES} core/sys_win32.cpp image/picture_info.cpp)
  target_compile_options(morvhost PRIVATE -municode -Wall -Wextra)
  target_link_options(morvhost PRIVATE -municode -static)
  target_link_libraries(morvhost PRIVATE kernel32 user32)

  # Test equipment, run under wine by the end-to-end cases.
  add_executable(fixtool tests/fixtool/fixtool.cpp)
  target_compile_options(fixtool PRIVATE -municode -Wall -Wextra)
  target_link_options(fixtool PRIVATE -municode -static)
  add_executable(blockrun tests/blockrun/blockrun.cpp host/headless_win32.cpp ${MORVANE_CORE_SOURCES}
    core/sys_win32.cpp)
  target_compile_options(blockrun PRIVATE -municode -Wall -Wextra)
  target_link_options(blockrun PRIVATE -municode -static)
  target_link_libraries(blockrun PRIVATE kernel32 user32)
endif()
