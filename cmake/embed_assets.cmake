# cmake -DROOT=<folder> -DOUT=<file.cpp> -P embed_assets.cmake
# Writes a C++ source holding every file under ROOT as bytes, for shell/assets.h.
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*)
list(SORT files)
set(arrays "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  file(READ ${ROOT}/${rel} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char a${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${rel}\", {reinterpret_cast<const char*>(a${i}), ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from frontend/dist; do not edit.
#include \"shell/assets.h\"

namespace hm::shell {
namespace {
${arrays}}  // namespace

const std::vector<Asset>& Assets() {
  static const std::vector<Asset> list = {
${table}  };
  return list;
}

}  // namespace hm::shell
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
