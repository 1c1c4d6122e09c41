# Debian has no ARM64 MinGW runtime: clang targets it with the compiler's own headers,
# the MinGW headers of the x86-64 package, and import libraries made at build time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-mingw32)
execute_process(COMMAND clang -print-resource-dir OUTPUT_VARIABLE _clang_resource OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_arm64_includes "-nostdinc -isystem ${_clang_resource}/include -isystem /usr/share/mingw-w64/include")
set(CMAKE_C_FLAGS_INIT "${_arm64_includes}")
set(CMAKE_CXX_FLAGS_INIT "${_arm64_includes}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wno-unused-command-line-argument")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -Wno-unused-command-line-argument")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wno-unused-command-line-argument")
# Nothing can be linked before the import libraries exist.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(MORVANE_PLUGIN_SUFFIX ".spha")
set(MORVANE_ARM64 ON)
