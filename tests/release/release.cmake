# The release zip that scripts/release.sh makes, unpacked and run as a Windows user would,
# under wine64. It packs the DLLs and morvhost.exe of the three Windows presets' build
# folders and reads their version resources with verinfo.exe of win-x64: build them first
# (scripts/presets.sh).
add_test(NAME release.zip
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/release-test
          ${CMAKE_SOURCE_DIR}/build/win-x64/verinfo.exe ${CMAKE_SOURCE_DIR}/build/npm-tools/7za.exe
          ${CMAKE_SOURCE_DIR}/build/npm-tools/ffmpeg.exe)
set_tests_properties(release.zip PROPERTIES TIMEOUT 600)

# The Japanese samples line for line with the English ones, and the read-mes' trace
# example with the shipped sample: plain text, no build needed.
add_test(NAME release.sample_lines
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sample_lines.sh ${CMAKE_SOURCE_DIR})
