# What the release archive holds besides the modules and the previews: the
# panel configuration snippet, the install guide and the FILE_ID.DIZ. The
# main job gathers them in dist/release/korvan-gauges-<version>/ and
# scripts/package.sh zips them with the modules and the previews.

# korvan_panel_snippet(<file> TITLE <title> POSITION <0..8> VISIBLE <0|1>
#                      IDENT <number> PLACES <place>...): the panel
# configuration lines that put every gauge of the list on one panel window,
# as the host reads them, with Windows line ends. The window's size_mm covers
# every gauge, with the margin the gauges leave at the left and top repeated
# at the right and bottom; it is also set as KORVAN_PANEL_WIDTH and
# KORVAN_PANEL_HEIGHT. Each place is "word x y width height"; its line reads
# gaugeNN=<module>!<gauge name>, x, y, width, height, numbered from 00.
function(korvan_panel_snippet file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TITLE;POSITION;VISIBLE;IDENT" "PLACES")
  korvan_panel_window(width height PLACES ${arg_PLACES})
  set(gauges "")
  set(index 0)
  foreach(place IN LISTS arg_PLACES)
    string(STRIP "${place}" place)
    string(REGEX REPLACE " +" ";" fields "${place}")
    list(GET fields 0 word)
    list(SUBLIST fields 1 4 box)
    list(JOIN box ", " box)
    if(index LESS 10)
      set(number "0${index}")
    else()
      set(number "${index}")
    endif()
    string(APPEND gauges "gauge${number}=korvan_${word}!korvan_${word}, ${box}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(text "[Window Titles]\nWindow00=${arg_TITLE}\n\n[Window00]\n")
  string(APPEND text "size_mm=${width},${height}\nposition=${arg_POSITION}\nvisible=${arg_VISIBLE}\n")
  string(APPEND text "ident=${arg_IDENT}\n${gauges}")
  file(CONFIGURE OUTPUT "${file}" CONTENT "${text}" @ONLY NEWLINE_STYLE CRLF)
  set(KORVAN_PANEL_WIDTH ${width} PARENT_SCOPE)
  set(KORVAN_PANEL_HEIGHT ${height} PARENT_SCOPE)
endfunction()

# The texts of the release, with the version and the number of gauges filled
# in, and the licence, all with Windows line ends.
function(korvan_release_texts directory)
  get_property(words GLOBAL PROPERTY KORVAN_PANEL_WORDS)
  list(LENGTH words count)
  set(names one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen)
  list(LENGTH names known)
  if(count GREATER known)
    message(FATAL_ERROR "the release's texts spell at most ${known} gauges in words")
  endif()
  math(EXPR index "${count} - 1")
  list(GET names ${index} KORVAN_GAUGE_COUNT_WORD)
  string(SUBSTRING "${KORVAN_GAUGE_COUNT_WORD}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${KORVAN_GAUGE_COUNT_WORD}" 1 -1 rest)
  set(KORVAN_GAUGE_COUNT_TITLE "${first}${rest}")
  foreach(text INSTALL.txt FILE_ID.DIZ)
    configure_file("${PROJECT_SOURCE_DIR}/release/${text}.in" "${directory}/${text}" @ONLY NEWLINE_STYLE CRLF)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
  file(CONFIGURE OUTPUT "${directory}/LICENSE.txt" CONTENT "${licence}" @ONLY NEWLINE_STYLE CRLF)
endfunction()
