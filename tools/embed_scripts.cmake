# Writes OUTPUT, a C++ source that holds each file of INPUTS as a string constant
# in a table keyed by its path relative to BASE.
# cmake -DBASE=... -DOUTPUT=... -DINPUTS="a|b" -P embed_scripts.cmake
set(body "// Generated from resources/scripts; do not edit.\n#include \"bridge/page_script_sources.h\"\n\nnamespace korvel::bridge {\n\nconst std::vector<PageScriptSource>& pageScriptSources() {\n  static const std::vector<PageScriptSource> sources = {\n")
string(REPLACE "|" ";" INPUTS "${INPUTS}")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" text)
  file(RELATIVE_PATH name "${BASE}" "${input}")
  string(FIND "${text}" ")KORVEL_JS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the raw-string delimiter")
  endif()
  string(APPEND body "      {\"${name}\", R\"KORVEL_JS(${text})KORVEL_JS\"},\n")
endforeach()
string(APPEND body "  };\n  return sources;\n}\n\n}  // namespace korvel::bridge\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
