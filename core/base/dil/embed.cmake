# Writes OUT, a C++ source holding every DIR/<code>.json as a byte array and
# the list of them (g++ 12 has no #embed). Run with cmake -P.
file(GLOB tables "${DIR}/??.json")
list(SORT tables)

set(arrays "")
set(entries "")
foreach(table IN LISTS tables)
  get_filename_component(code "${table}" NAME_WE)
  file(READ "${table}" hex HEX)
  if(hex STREQUAL "")
    string(APPEND entries "        {\"${code}\", {}},\n")
    continue()
  endif()
  # 32 bytes per line keeps the generated file readable in a debugger.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const char kTablo_${code}[] = {\n    ${bytes}\n};\n\n")
  string(APPEND entries "        {\"${code}\", std::string_view(kTablo_${code}, sizeof kTablo_${code})},\n")
endforeach()

if(entries STREQUAL "")
  set(list_body "    return {};\n")
else()
  set(list_body "    static const GomuluTablo kTablolar[] = {\n${entries}    };\n    return kTablolar;\n")
endif()

file(WRITE "${OUT}" "// Generated from core/base/dil/<code>.json by core/base/dil/embed.cmake; do not edit.
#include \"core/base/dil/gomulu.hpp\"

namespace dil::detail {

namespace {

${arrays}}  // namespace

std::span<const GomuluTablo> gomulu_tablolar() {
${list_body}}

}  // namespace dil::detail
")
