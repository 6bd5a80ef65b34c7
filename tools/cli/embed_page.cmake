# Writes the labelling page's files into a C++ header as byte arrays, so that the tool serves the
# page from itself, with nothing beside it.
#   cmake -DOUTPUT=label_page.hpp -DINPUTS="label.html|label.js|label.css" -P embed_page.cmake
set(text "// Written by embed_page.cmake from tools/cli/page: do not edit.\n#pragma once\n\n")
string(APPEND text "#include <string_view>\n\nnamespace quorvel::cli {\n\n")
string(REPLACE "|" ";" inputs "${INPUTS}")
foreach(input ${inputs})
  get_filename_component(name ${input} NAME)
  string(MAKE_C_IDENTIFIER ${name} identifier)
  string(REPLACE "label_" "label_page_" identifier ${identifier})
  file(READ ${input} bytes HEX)
  string(LENGTH "${bytes}" length)
  math(EXPR length "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  string(APPEND text "inline constexpr char ${identifier}_bytes[] = {${bytes}};\n")
  string(APPEND text "inline constexpr std::string_view ${identifier}{${identifier}_bytes, ${length}};\n\n")
endforeach()
string(APPEND text "} // namespace quorvel::cli\n")
file(WRITE ${OUTPUT} "${text}")
