# The product's seam (core/sys_win32.cpp) on the system, under wine64: the pipes and the one
# wait over a process and its pipes, which the unit tests' fake and the stand-in imitate.
# The program comes from the win-x64 preset's build folder (scripts/presets.sh) and runs
# in the prefix of the end-to-end cases under wine (tests/e2e/e2e.cmake).
add_test(NAME seam.wine COMMAND bash ${_wine_script} run ${_wine_root} ${_win_x64}/seam_win32_test.exe)
set_tests_properties(seam.wine PROPERTIES FIXTURES_REQUIRED e2e_wine RESOURCE_LOCK e2e_wine_prefix TIMEOUT 120)
