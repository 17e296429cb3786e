# Writes OUT, a C++ source holding brand.json, logo.png and icon.png of DIR as
# byte arrays (g++ 12 has no #embed). Run with cmake -P.
set(arrays "")
foreach(pair "brand_json;brand.json" "logo_png;logo.png" "icon_png;icon.png")
  list(GET pair 0 symbol)
  list(GET pair 1 file)
  file(READ "${DIR}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char k_${symbol}[] = {\n    ${bytes}\n};\n\n")
  string(APPEND views "std::span<const std::uint8_t> ${symbol}() { return {k_${symbol}, sizeof k_${symbol}}; }\n")
endforeach()

file(WRITE "${OUT}" "// Generated from the brand folder by app/branding/embed.cmake; do not edit.
#include \"app/ortak/brand_files.hpp\"

namespace brand::files {

namespace {

${arrays}}  // namespace

${views}
}  // namespace brand::files
")
