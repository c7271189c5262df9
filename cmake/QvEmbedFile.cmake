# Writes OUT, a C++ source that gives the bytes of IN as the function
# qv::embedded::SYMBOL() -> std::string_view.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.
#include <cstddef>
#include <string_view>
namespace qv::embedded {
namespace {
const unsigned char bytes[] = {
${bytes}0x00};
}  // namespace
std::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(bytes), ${size}}; }
}  // namespace qv::embedded
")
