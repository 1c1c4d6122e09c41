# The DLLs for one Windows processor. They link no C runtime: their own entry point and
# memory functions, no exceptions, no RTTI, imports from KERNEL32.dll and USER32.dll only.
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_C_STANDARD_LIBRARIES "")
set(_plugin_flags -fno-exceptions -fno-rtti -ffreestanding -fno-stack-protector -Wall -Wextra -Werror)
# Stripped: the DLLs carry no symbol tables.
set(_plugin_link -nostdlib -s)
# No link time in the files' headers, so that one commit always gives the same bytes.
add_link_options(-Wl,--no-insert-timestamp)

# The version resources: numbers and text from core/version.h, the one place it is kept.
# MinGW's windres for x86 and x86-64; for ARM64 LLVM's, which takes the same command line.
if(MORVANE_ARM64)
  find_program(MORVANE_LLVM_WINDRES NAMES llvm-windres llvm-windres-14 REQUIRED)
  set(_windres ${MORVANE_LLVM_WINDRES} --target=aarch64-w64-mingw32)
else()
  set(_windres ${CMAKE_RC_COMPILER})
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/core/version.h _version_line REGEX "^#define MORVANE_VERSION ")
if(NOT _version_line MATCHES "\"([0-9]+)\\.([0-9][0-9])\"")
  message(FATAL_ERROR "core/version.h: MORVANE_VERSION is not \"<major>.<two-digit minor>\"")
endif()
set(MORVANE_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
set(MORVANE_VERSION_MAJOR ${CMAKE_MATCH_1})
math(EXPR MORVANE_VERSION_MINOR "1${CMAKE_MATCH_2} - 100")
set(_processor_names_x86 "x86")
set(_processor_names_AMD64 "x86-64")
set(_processor_names_ARM64 "ARM64")
set(_processor_name ${_processor_names_${CMAKE_SYSTEM_PROCESSOR}})

# morvane_version_resource(TARGET DESCRIPTION FILE-TYPE): FILE-TYPE 1 for a program, 2 for
# a DLL.
function(morvane_version_resource target description file_type)
  set(_resource_description "${description} (${_processor_name})")
  set(_resource_file_type ${file_type})
  set(_resource_internal_name ${target})
  get_target_property(_suffix ${target} SUFFIX)
  if(file_type EQUAL 1)
    set(_resource_file_name "${target}.exe")
  else()
    set(_resource_file_name "${target}${_suffix}")
  endif()
  set(_rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  set(_object ${CMAKE_BINARY_DIR}/version/${target}.rc.obj)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  add_custom_command(OUTPUT ${_object}
    COMMAND ${_windres} -O coff -i ${_rc} -o ${_object}
    DEPENDS ${_rc}
    VERBATIM)
  target_sources(${target} PRIVATE ${_object})
endfunction()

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
morvane_version_resource(morvarc "Morvane archive plug-in for Susie plug-in hosts" 2)
morvane_version_resource(morvimg "Morvane image plug-in for Susie plug-in hosts" 2)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
  # morvhost check reads definition files with the core's own code.
  add_executable(morvhost host/morvhost.cpp host/whole_file.cpp host/direct_plugin.cpp host/host_win32.cpp host/headless_win32.cpp
    ${MORVANE_CHECK_SOURCES} ${MORVANE_INIT_SOURCES} ${MORVANE_CORE_SOURCES} core/sys_win32.cpp image/picture_info.cpp
    archive/listing_format.cpp)
  target_include_directories(morvhost PRIVATE ${MORVANE_GENERATED})
  target_compile_options(morvhost PRIVATE -municode -Wall -Wextra)
  # Stripped as the DLLs: its debug information would name the build's own folders.
  target_link_options(morvhost PRIVATE -municode -static -s)
  # advapi32: the registry, where init finds the programs that installers registered.
  target_link_libraries(morvhost PRIVATE kernel32 user32 advapi32)
  morvane_version_resource(morvhost "Morvane command-line host for trying plug-ins" 1)

  # Test equipment, run under wine by the end-to-end cases.
  add_executable(fixtool tests/fixtool/fixtool.cpp)
  target_compile_options(fixtool PRIVATE -municode -Wall -Wextra)
  target_link_options(fixtool PRIVATE -municode -static)
  add_executable(blockrun tests/blockrun/blockrun.cpp host/headless_win32.cpp ${MORVANE_CORE_SOURCES}
    core/sys_win32.cpp)
  target_compile_options(blockrun PRIVATE -municode -Wall -Wextra)
  target_link_options(blockrun PRIVATE -municode -static)
  target_link_libraries(blockrun PRIVATE kernel32 user32)
  # The product's seam on the system itself, run under wine64 (tests/seam_win32).
  add_executable(seam_win32_test tests/seam_win32/seam_win32_test.cpp ${MORVANE_CORE_SOURCES} core/sys_win32.cpp)
  target_compile_options(seam_win32_test PRIVATE -municode -Wall -Wextra)
  target_link_options(seam_win32_test PRIVATE -municode -static)
  target_link_libraries(seam_win32_test PRIVATE kernel32 user32)
  # Reads version resources as Explorer does, for the release test.
  add_executable(verinfo tests/release/verinfo.cpp)
  target_compile_options(verinfo PRIVATE -municode -Wall -Wextra)
  target_link_options(verinfo PRIVATE -municode -static)
  target_link_libraries(verinfo PRIVATE version)
endif()
