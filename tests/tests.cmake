# Every test runs from the native build: unit tests over a fake seam (plain and under
# ASan/UBSan), tests of the Linux stand-in of the seam, end-to-end cases through morvhost
# natively and under wine64 and through morvemu on the x86 and ARM64 DLLs, the export
# and import tables of the DLLs of the three Windows builds, the stress case of both
# plug-ins on many threads (plain and under ThreadSanitizer), and the release zip
# unpacked and run under wine64.
find_package(GTest REQUIRED)
include(tests/unit/unit.cmake)
include(tests/standin/standin.cmake)
include(tests/fuzz/fuzz.cmake)
include(tests/e2e/e2e.cmake)
include(tests/seam_win32/seam_win32.cmake)
include(tests/exports/exports.cmake)
include(tests/emu/emu_tests.cmake)
include(tests/stress/stress.cmake)
include(tests/faults/faults.cmake)
include(tests/release/release.cmake)
