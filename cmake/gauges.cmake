# korvan_without_c_runtime(<target>): a 32-bit library that carries nothing
# of the C or C++ runtime: DllMain is the entry point, kernel32 gives the
# loader functions, and no time stamp, so that the same sources give the
# same bytes.
function(korvan_without_c_runtime target)
  target_compile_options(${target} PRIVATE ${KORVAN_MODULE_FLAGS})
  target_link_options(${target} PRIVATE -nostdlib -Wl,-e,_DllMain@12 -s -Wl,--no-insert-timestamp)
  target_link_libraries(${target} PRIVATE kernel32 gcc)
endfunction()

# korvan_gauge(<word> TITLE <text> SOURCES <files...> BITMAPS <stem=id...>
#              [ART_FROM <word>] [ARTWORK <file>] [NO_RUNTIME] [FIXTURE])
#
# Declares the module korvan_<word>: in the cross tree the 32-bit module
# korvan_<word>.gau with its resources, which is what ships and what the
# stand-in runs everywhere; in the native tree a Linux shared library
# linux/korvan_<word>.so of the same sources, which only build-time tools
# (the artwork tool reads its records) and the sources' unit tests load, and
# (unless ART_FROM names another gauge whose bitmaps it borrows) the artwork
# it carries. BITMAPS lists the bitmaps as
# <file stem>=<resource id>; the resource script is generated from that list.
# ARTWORK names the gauge's artwork recipe, compiled into the artwork tool.
# A FIXTURE is a test module: it goes to the tree's fixtures/, not to dist.
function(korvan_gauge word)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_RUNTIME;FIXTURE" "TITLE;ART_FROM;ARTWORK" "SOURCES;BITMAPS")
  set(target korvan_${word})
  list(TRANSFORM arg_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  set(art_word "${word}")
  if(arg_ART_FROM)
    set(art_word "${arg_ART_FROM}")
  endif()

  set(bitmap_files "")
  set(bitmap_lines "")
  foreach(entry IN LISTS arg_BITMAPS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 stem)
    list(GET pair 1 id)
    list(APPEND bitmap_files "${KORVAN_ART_DIR}/${art_word}/${stem}.bmp")
    string(APPEND bitmap_lines "${id} BITMAP \"${stem}.bmp\"\n")
  endforeach()

  if(arg_FIXTURE)
    set(out_dir "${CMAKE_BINARY_DIR}/fixtures")
  else()
    set(out_dir "${CMAKE_BINARY_DIR}/gauges")
  endif()

  if(WIN32)
    set(GAUGE_NAME "${target}")
    set(GAUGE_TITLE "${arg_TITLE}")
    set(GAUGE_BITMAPS "${bitmap_lines}")
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/runtime/module.rc.in" "${rc}" @ONLY)
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${bitmap_files}")
    add_library(${target} MODULE ${arg_SOURCES} "${rc}" "${PROJECT_SOURCE_DIR}/runtime/exports.def")
    target_include_directories(${target} PRIVATE "${KORVAN_ART_DIR}/${art_word}" "${PROJECT_SOURCE_DIR}")
    korvan_without_c_runtime(${target})
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".gau" LIBRARY_OUTPUT_DIRECTORY "${out_dir}")
    if(NOT arg_FIXTURE)
      install(TARGETS ${target} LIBRARY DESTINATION gauges)
    endif()
  else()
    add_library(${target} MODULE ${arg_SOURCES})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so"
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
      LIBRARY_OUTPUT_DIRECTORY "${out_dir}/linux")
    if(NOT arg_FIXTURE)
      set_property(GLOBAL APPEND PROPERTY KORVAN_RELEASE_GAUGES "${target}.gau|${arg_TITLE}")
    endif()
    set_property(GLOBAL APPEND PROPERTY KORVAN_MODULES ${target})
    if(arg_ARTWORK)
      target_sources(artwork_lib PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${arg_ARTWORK}")
    endif()
    if(NOT arg_ART_FROM)
      add_custom_command(
        OUTPUT ${bitmap_files}
        COMMAND artwork ${word} "$<TARGET_FILE:${target}>" "${KORVAN_ART_DIR}/${word}"
        DEPENDS artwork ${target}
        COMMENT "Drawing the artwork of ${target}"
        VERBATIM)
      add_custom_target(${target}_art ALL DEPENDS ${bitmap_files})
    endif()
  endif()
  if(NOT arg_NO_RUNTIME)
    target_link_libraries(${target} PRIVATE gauge_runtime)
  endif()
  if(NOT arg_FIXTURE)
    set_property(GLOBAL PROPERTY KORVAN_GAUGE_${word}_TITLE "${arg_TITLE}")
  endif()
endfunction()

# korvan_panel_gauge(<word> PLACE <x> <y> <width> <height> READS <token>...
#                    PREVIEWS <label|readings>... [PANEL <readings>])
#
# One gauge of the panel, a line of the manifest in gauges/CMakeLists.txt:
# its place on the panel window (the panel's pixels), the host variables its
# elements and lookups read, its previews (a file label and the run
# command's --set options that draw it) and the readings it shows on the
# panel picture. The list of these is the one list of the panel's gauges;
# korvan_write_manifest makes it a header and JSON for everything else.
function(korvan_panel_gauge word)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PANEL" "PLACE;READS;PREVIEWS")
  list(LENGTH arg_PLACE count)
  if(NOT count EQUAL 4 OR NOT arg_READS OR NOT arg_PREVIEWS)
    message(FATAL_ERROR "korvan_panel_gauge(${word}): needs PLACE x y width height, READS and PREVIEWS")
  endif()
  foreach(token IN LISTS arg_READS)
    if(NOT token MATCHES "^[0-9]+$")
      message(FATAL_ERROR "korvan_panel_gauge(${word}): READS takes tokens, not '${token}'")
    endif()
  endforeach()
  foreach(preview IN LISTS arg_PREVIEWS)
    if(NOT preview MATCHES "^[-+0-9a-z]+\\|[^|\"\\\\]+$")
      message(FATAL_ERROR "korvan_panel_gauge(${word}): preview '${preview}' is not label|readings")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KORVAN_PANEL_WORDS ${word})
  list(JOIN arg_PLACE " " place)
  set_property(GLOBAL APPEND PROPERTY KORVAN_PANEL "${word} ${place}")
  set_property(GLOBAL PROPERTY KORVAN_GAUGE_${word}_PLACE ${arg_PLACE})
  set_property(GLOBAL PROPERTY KORVAN_GAUGE_${word}_READS ${arg_READS})
  set_property(GLOBAL PROPERTY KORVAN_GAUGE_${word}_PREVIEWS "${arg_PREVIEWS}")
  set_property(GLOBAL PROPERTY KORVAN_GAUGE_${word}_PANEL "${arg_PANEL}")
endfunction()

# korvan_panel_window(<width var> <height var> PLACES <place>...): the panel
# window's size, which covers every gauge with the margin the gauges leave at
# the left and top repeated at the right and bottom. Each place is
# "word x y width height".
function(korvan_panel_window width_var height_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "PLACES")
  set(left 100000)
  set(top 100000)
  set(right 0)
  set(bottom 0)
  foreach(place IN LISTS arg_PLACES)
    string(STRIP "${place}" place)
    string(REGEX REPLACE " +" ";" fields "${place}")
    list(LENGTH fields count)
    if(NOT count EQUAL 5)
      message(FATAL_ERROR "panel place '${place}': expected word x y width height")
    endif()
    list(GET fields 1 x)
    list(GET fields 2 y)
    list(GET fields 3 width)
    list(GET fields 4 height)
    math(EXPR far_x "${x} + ${width}")
    math(EXPR far_y "${y} + ${height}")
    foreach(edge IN ITEMS "left;${x};LESS" "top;${y};LESS" "right;${far_x};GREATER" "bottom;${far_y};GREATER")
      list(GET edge 0 name)
      list(GET edge 1 value)
      list(GET edge 2 compare)
      if(value ${compare} ${${name}})
        set(${name} ${value})
      endif()
    endforeach()
  endforeach()
  math(EXPR width "${right} + ${left}")
  math(EXPR height "${bottom} + ${top}")
  set(${width_var} ${width} PARENT_SCOPE)
  set(${height_var} ${height} PARENT_SCOPE)
endfunction()

# korvan_write_manifest(<folder>): the manifest, after every gauge's folder
# has been read (korvan_gauge gives each its title), as <folder>/
# gauge_manifest.h (namespace manifest, for the artwork tool and the tests),
# <folder>/gauge_manifest.json (for scripts and the browser tests) and
# <folder>/previews.txt (one "word|label|readings" a line, for make-dist.sh),
# <folder>/panel_readings.txt (the panel picture's --set options, one line),
# <folder>/gauge_recipes.inc (KORVAN_RECIPE(<word>) a line, the artwork
# tool's table of recipes), and <folder>/gauge_expectations.h (every gauge's
# expectations.h) with <folder>/gauge_expectations.inc
# (KORVAN_EXPECTATIONS(<word>) a line), which the sweep's inputs and the
# robustness tests read.
# Each is rewritten only when it changes.
function(korvan_write_manifest folder)
  get_property(words GLOBAL PROPERTY KORVAN_PANEL_WORDS)
  get_property(places GLOBAL PROPERTY KORVAN_PANEL)
  korvan_panel_window(window_width window_height PLACES ${places})
  list(LENGTH words count)
  set(header "// Made by the build from the manifest in gauges/CMakeLists.txt: the panel's\n")
  string(APPEND header "// gauges in panel order. Edit that list, not this file.\n#pragma once\n\n")
  string(APPEND header "#include <cstddef>\n#include <cstdint>\n#include <iterator>\n#include <span>\n#include <string_view>\n\n")
  string(APPEND header "namespace manifest {\n\n")
  string(APPEND header "struct Preview {\n  std::string_view label;     // the picture's name: <word>_<label>.png\n")
  string(APPEND header "  std::string_view readings;  // the run command's --set options\n};\n\n")
  string(APPEND header "struct Gauge {\n  std::string_view word;    // \"oilpress\"\n")
  string(APPEND header "  std::string_view module;  // the module and gauge name, \"korvan_oilpress\"\n")
  string(APPEND header "  std::string_view title;   // what it is, \"Oil pressure gauge\"\n")
  string(APPEND header "  int x, y, width, height;  // its place on the panel window\n")
  string(APPEND header "  std::span<const std::uint32_t> reads;  // the host variables it reads, by token\n")
  string(APPEND header "  std::span<const Preview> previews;\n")
  string(APPEND header "  std::string_view panel_readings;  // its --set options on the panel picture\n};\n\n")
  set(rows "")
  set(json_gauges "")
  set(previews_text "")
  set(recipes "")
  set(expectations_includes "// Made by the build from the manifest in gauges/CMakeLists.txt.\n#pragma once\n\n")
  set(expectations "")
  set(panel_readings "")
  foreach(word IN LISTS words)
    string(APPEND recipes "KORVAN_RECIPE(${word})\n")
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/gauges/${word}/expectations.h")
      message(FATAL_ERROR "manifest: gauges/${word}/ has no expectations.h (its robustness expectations)")
    endif()
    string(APPEND expectations_includes "#include \"gauges/${word}/expectations.h\"\n")
    string(APPEND expectations "KORVAN_EXPECTATIONS(${word})\n")
    get_property(panel GLOBAL PROPERTY KORVAN_GAUGE_${word}_PANEL)
    if(panel)
      list(APPEND panel_readings "${panel}")
    endif()
    get_property(place GLOBAL PROPERTY KORVAN_GAUGE_${word}_PLACE)
    get_property(reads GLOBAL PROPERTY KORVAN_GAUGE_${word}_READS)
    get_property(previews GLOBAL PROPERTY KORVAN_GAUGE_${word}_PREVIEWS)
    get_property(panel GLOBAL PROPERTY KORVAN_GAUGE_${word}_PANEL)
    get_property(title GLOBAL PROPERTY KORVAN_GAUGE_${word}_TITLE)
    if(NOT title)
      message(FATAL_ERROR "manifest: gauges/${word}/ declares no korvan_gauge(${word} TITLE ...)")
    endif()
    list(JOIN reads ", " reads_cpp)
    string(APPEND header "inline constexpr std::uint32_t kReads_${word}[] = {${reads_cpp}};\n")
    string(APPEND header "inline constexpr Preview kPreviews_${word}[] = {\n")
    set(json_previews "")
    foreach(preview IN LISTS previews)
      string(FIND "${preview}" "|" bar)
      string(SUBSTRING "${preview}" 0 ${bar} label)
      math(EXPR rest "${bar} + 1")
      string(SUBSTRING "${preview}" ${rest} -1 readings)
      string(APPEND header "    {\"${label}\", \"${readings}\"},\n")
      if(json_previews)
        string(APPEND json_previews ", ")
      endif()
      string(APPEND json_previews "{\"label\": \"${label}\", \"readings\": \"${readings}\"}")
      string(APPEND previews_text "${word}|${label}|${readings}\n")
    endforeach()
    string(APPEND header "};\n")
    list(GET place 0 x)
    list(GET place 1 y)
    list(GET place 2 width)
    list(GET place 3 height)
    string(APPEND rows "    {\"${word}\", \"korvan_${word}\", \"${title}\", ${x}, ${y}, ${width}, ${height}, kReads_${word}, ")
    string(APPEND rows "kPreviews_${word}, \"${panel}\"},\n")
    if(json_gauges)
      string(APPEND json_gauges ",\n")
    endif()
    string(APPEND json_gauges "    {\"word\": \"${word}\", \"module\": \"korvan_${word}\", \"title\": \"${title}\", ")
    string(APPEND json_gauges "\"x\": ${x}, \"y\": ${y}, \"width\": ${width}, \"height\": ${height}, ")
    string(APPEND json_gauges "\"reads\": [${reads_cpp}], \"previews\": [${json_previews}], \"panel_readings\": \"${panel}\"}")
  endforeach()
  string(APPEND header "\ninline constexpr Gauge kGauges[] = {\n${rows}};\n")
  string(APPEND header "inline constexpr std::size_t kGaugeCount = std::size(kGauges);\n\n")
  string(APPEND header "// The panel window that holds every gauge at its place.\n")
  string(APPEND header "inline constexpr int kWindowWidth = ${window_width};\n")
  string(APPEND header "inline constexpr int kWindowHeight = ${window_height};\n\n")
  string(APPEND header "// The gauge of a word, or null.\n")
  string(APPEND header "constexpr const Gauge* find(std::string_view word) {\n")
  string(APPEND header "  for (const Gauge& gauge : kGauges) {\n    if (gauge.word == word) return &gauge;\n  }\n")
  string(APPEND header "  return nullptr;\n}\n\n}  // namespace manifest\n")
  set(json "{\n  \"window\": {\"width\": ${window_width}, \"height\": ${window_height}},\n")
  string(APPEND json "  \"gauges\": [\n${json_gauges}\n  ]\n}\n")
  file(CONFIGURE OUTPUT "${folder}/gauge_manifest.h" CONTENT "${header}" @ONLY)
  file(CONFIGURE OUTPUT "${folder}/gauge_manifest.json" CONTENT "${json}" @ONLY)
  file(CONFIGURE OUTPUT "${folder}/previews.txt" CONTENT "${previews_text}" @ONLY)
  list(JOIN panel_readings " " panel_readings)
  file(CONFIGURE OUTPUT "${folder}/panel_readings.txt" CONTENT "${panel_readings}\n" @ONLY)
  file(CONFIGURE OUTPUT "${folder}/gauge_recipes.inc" CONTENT "${recipes}" @ONLY)
  file(CONFIGURE OUTPUT "${folder}/gauge_expectations.h" CONTENT "${expectations_includes}" @ONLY)
  file(CONFIGURE OUTPUT "${folder}/gauge_expectations.inc" CONTENT "${expectations}" @ONLY)
endfunction()
