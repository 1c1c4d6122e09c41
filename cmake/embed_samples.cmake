# The sample definition files of examples/ as C++ string constants, for "morvhost init",
# which writes its definition files from their blocks: the samples stay the one place where
# a block's text lives. Included at configure time; editing a sample configures anew.
#   morvane_embed_samples(OUTPUT) writes OUTPUT (only when its text changes).
function(morvane_embed_samples output)
  set(_text "// Made by cmake/embed_samples.cmake from the sample files of examples/: do not edit.\n")
  string(APPEND _text "#ifndef MORVANE_SAMPLE_DEFINITIONS_H\n#define MORVANE_SAMPLE_DEFINITIONS_H\n")
  foreach(_entry "kWindowsArchiveSample:morvarc.cfg" "kWindowsImageSample:morvimg.cfg"
                 "kLinuxArchiveSample:native/morvarc.cfg" "kLinuxImageSample:native/morvimg.cfg")
    string(REPLACE ":" ";" _entry ${_entry})
    list(GET _entry 0 _name)
    list(GET _entry 1 _file)
    set(_path ${PROJECT_SOURCE_DIR}/examples/${_file})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
    file(READ ${_path} _sample)
    string(FIND "${_sample}" ")sample\"" _clash)
    if(NOT _clash EQUAL -1)
      message(FATAL_ERROR "examples/${_file} holds )sample\", which ends the string constant")
    endif()
    string(APPEND _text "inline const char ${_name}[] = R\"sample(${_sample})sample\";\n")
  endforeach()
  string(APPEND _text "#endif\n")
  file(WRITE ${output}.new "${_text}")
  configure_file(${output}.new ${output} COPYONLY)
endfunction()
