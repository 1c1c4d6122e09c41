# The fault sweep (tests/faults/fault_sweep.cpp): every scenario run once for each
# fallible system call, with that call failed, on a build of its own: both plug-ins with
# the stand-in's fault injection (MORVANE_FAULTS) and morvhost to drive them, all under
# AddressSanitizer and UndefinedBehaviorSanitizer. morvhost's own copy of the stand-in
# (for "check") fails nothing. faults.<scenario> is one whole sweep; scripts/faults.sh
# runs them all, and through the 8-bit exports too.
set(_fault_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
morvane_flagged_plugins(faults FLAGS ${_fault_flags} DEFINITIONS MORVANE_FAULTS=1)
add_executable(morvhost_faults host/morvhost.cpp host/whole_file.cpp host/direct_plugin.cpp host/host_posix.cpp
  ${MORVANE_CHECK_SOURCES} ${MORVANE_INIT_SOURCES} ${MORVANE_CORE_SOURCES} ${MORVANE_STANDIN_SOURCES} image/picture_info.cpp
  archive/listing_format.cpp)
target_include_directories(morvhost_faults PRIVATE ${MORVANE_GENERATED})
target_compile_options(morvhost_faults PRIVATE -Wall -Wextra -Werror ${_fault_flags})
target_link_options(morvhost_faults PRIVATE ${_fault_flags})
target_link_libraries(morvhost_faults PRIVATE dl)

add_executable(fault_sweep ${CMAKE_CURRENT_LIST_DIR}/fault_sweep.cpp)
target_compile_options(fault_sweep PRIVATE -Wall -Wextra -Werror)
add_dependencies(fault_sweep morvarc_faults morvimg_faults morvhost_faults fixtool)


# One test per scenario, each a whole sweep in a scratch folder of its own below
# build/native/faults, so that they may run at once.
foreach(scenario picture-file picture-memory picture-spill picture-info picture-revisit picture-revisit-spill preview
                 picture-child picture-deadline picture-reload picture-trace picture-threads picture-evict
                 console console-boxes archive-list archive-revisit archive-evict archive-threads
                 extract-folder extract-memory listing-extract extract-reload-usage definition-missing definition-two-types)
  add_test(NAME faults.${scenario} COMMAND fault_sweep --scenario=${scenario} --host=$<TARGET_FILE:morvhost_faults>
    --archive=$<TARGET_FILE:morvarc_faults> --image=$<TARGET_FILE:morvimg_faults> --fixtool=$<TARGET_FILE:fixtool>
    --scratch=${CMAKE_BINARY_DIR}/faults)
  set_tests_properties(faults.${scenario} PROPERTIES TIMEOUT 600)
endforeach()
