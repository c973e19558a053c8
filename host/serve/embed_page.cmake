# Turns the page's files into a C++ source that serves them from the binary:
#   cmake -DOUTPUT=<file.cpp> -DPAGE_DIR=<dir> -DFILES="index.html;..." -P embed_page.cmake
# Each file becomes a byte array; the table maps "/<name>" to it and its type.
string(REPLACE "," ";" FILES "${FILES}")
set(entries "")
set(arrays "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${PAGE_DIR}/${name}" bytes HEX)
  string(LENGTH "${bytes}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "constexpr char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"/${name}\", \"${type}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from host/serve/page by embed_page.cmake; do not edit.\n"
  "#include \"host/serve/server.h\"\n\nnamespace gaugehost::serve {\nnamespace {\n${arrays}"
  "constexpr Asset kAssets[] = {\n${entries}};\n}  // namespace\n\n"
  "std::span<const Asset> built_in_assets() { return kAssets; }\n\n}  // namespace gaugehost::serve\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
