# The export and import tables of every plug-in DLL of the three Windows builds, read with
# llvm-readobj. The DLLs come from the other presets' build folders: build them first
# (scripts/presets.sh); a missing DLL fails its test.
find_program(LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)

foreach(_preset_ext win-x86:spi win-x64:sph win-arm64:spha)
  string(REPLACE ":" ";" _pair ${_preset_ext})
  list(GET _pair 0 _preset)
  list(GET _pair 1 _ext)
  foreach(_plugin morvarc morvimg)
    add_test(NAME exports.${_preset}.${_plugin}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh ${LLVM_READOBJ}
              ${CMAKE_SOURCE_DIR}/build/${_preset}/${_plugin}.${_ext})
  endforeach()
endforeach()
