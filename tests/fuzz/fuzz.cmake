# Fuzzing: libFuzzer harnesses (tests/fuzz/fuzz_*.cpp), each built by clang with
# -fsanitize=fuzzer,address,undefined and linked with the sources it drives, and seed
# corpora beside them (tests/fuzz/corpus/<harness>). ctest runs each harness for a fixed
# number of runs from its seeds with a fixed seed, into a scratch corpus that it empties
# first, and without address-space randomisation (libFuzzer takes compared values, which
# include addresses, into its mutations), so every run is the same; scripts/fuzz.sh runs
# them for longer, randomised.
find_program(MORVANE_CLANGXX NAMES clang++-14 clang++)
if(NOT MORVANE_CLANGXX)
  message(FATAL_ERROR "the fuzzers need clang++: bash scripts/setup.sh installs it")
endif()

set(_fuzz_dir ${PROJECT_SOURCE_DIR}/tests/fuzz)
set(_fuzz_out ${CMAKE_BINARY_DIR}/fuzz)
# Each source is compiled once, into an object that every harness that needs it links: the
# harnesses share most of their sources, and one compiler run over all of them at once
# would use one core for the longest step of the build.
set(_fuzz_compile -std=c++17 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -I${PROJECT_SOURCE_DIR}/core -I${PROJECT_SOURCE_DIR}/tests/unit)
set(_fuzz_link -fsanitize=fuzzer,address,undefined)
# Over the fake system of the unit tests: the plug-ins' parts without their identities.
set(_fuzz_over_fake ${_unit_core} ${_unit_fake})
# Over the stand-in: the core and the stand-in's sources; the harness brings the identity.
list(TRANSFORM MORVANE_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE _fuzz_core)
list(TRANSFORM MORVANE_STANDIN_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE _fuzz_standin)
set(_fuzz_over_posix ${_fuzz_core} ${_fuzz_standin})

# The object of one source below build/native/fuzz/objects, named for its path in the
# tree; *object names it. Made once however many harnesses ask for it.
function(morvane_fuzz_object source object)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  string(REPLACE "/" "_" flat ${relative})
  set(output ${_fuzz_out}/objects/${flat}.o)
  set(${object} ${output} PARENT_SCOPE)
  get_property(made GLOBAL PROPERTY _morvane_fuzz_object_${flat})
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY _morvane_fuzz_object_${flat} 1)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_fuzz_out}/objects
    COMMAND ${MORVANE_CLANGXX} ${_fuzz_compile} -MD -MF ${output}.d -c ${source} -o ${output}
    DEPENDS ${source}
    DEPFILE ${output}.d
    COMMENT "Compiling ${relative} for the fuzzers"
    VERBATIM)
endfunction()

# morvane_fuzzer(NAME RUNS SOURCES...)
function(morvane_fuzzer name runs)
  set(binary ${_fuzz_out}/${name})
  set(objects)
  foreach(source ${_fuzz_dir}/${name}.cpp ${ARGN})
    morvane_fuzz_object(${source} object)
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(OUTPUT ${binary}
    COMMAND ${MORVANE_CLANGXX} ${_fuzz_link} ${objects} -o ${binary} -lpthread -ldl
    DEPENDS ${objects}
    COMMENT "Linking fuzzer ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${binary})
  set(scratch ${_fuzz_out}/${name}.corpus)
  add_test(NAME fuzz.${name}
    COMMAND sh -c "rm -rf \"$0\" && mkdir -p \"$0\" && exec setarch \"$(uname -m)\" -R \"$1\" -runs=$2 -seed=1 -max_len=4096 \"$0\" \"$3\""
            ${scratch} ${binary} ${runs} ${_fuzz_dir}/corpus/${name})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

morvane_fuzzer(fuzz_definition 1500 ${_fuzz_over_fake})
morvane_fuzzer(fuzz_substitution 20000 ${_fuzz_over_posix})
morvane_fuzzer(fuzz_file_list 1000 ${_fuzz_over_fake})
morvane_fuzzer(fuzz_listing 5000 ${_fuzz_over_fake})
morvane_fuzzer(fuzz_bitmap 3000 ${_fuzz_over_fake})
morvane_fuzzer(fuzz_posix_names 20000 ${PROJECT_SOURCE_DIR}/core/posix_names.cpp ${PROJECT_SOURCE_DIR}/core/text.cpp)
