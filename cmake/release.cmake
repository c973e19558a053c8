# What the release archive holds besides the modules and the previews: the
# panel configuration snippet, the install guide and the FILE_ID.DIZ. The
# main job gathers them in dist/release/korvan-gauges-<version>/ and
# scripts/package.sh zips them with the modules and the previews.

# korvan_panel_snippet(<file> <place>...): the panel configuration lines that
# put every gauge of the list on one panel window, as the host reads them:
# gaugeNN=<module>!<gauge name>, x, y, width, height, numbered from 00,
# with Windows line ends.
function(korvan_panel_snippet file)
  set(text "[Window Titles]\nWindow00=Korvan Panel\n\n[Window00]\n")
  set(index 0)
  foreach(place IN LISTS ARGN)
    string(STRIP "${place}" place)
    string(REGEX REPLACE " +" ";" fields "${place}")
    list(LENGTH fields count)
    if(NOT count EQUAL 5)
      message(FATAL_ERROR "panel place '${place}': expected word x y width height")
    endif()
    list(GET fields 0 word)
    list(SUBLIST fields 1 4 box)
    list(JOIN box ", " box)
    if(index LESS 10)
      set(number "0${index}")
    else()
      set(number "${index}")
    endif()
    string(APPEND text "gauge${number}=korvan_${word}!korvan_${word}, ${box}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(CONFIGURE OUTPUT "${file}" CONTENT "${text}" @ONLY NEWLINE_STYLE CRLF)
endfunction()

# The texts of the release, with the version filled in and Windows line ends.
function(korvan_release_texts directory)
  foreach(text INSTALL.txt FILE_ID.DIZ)
    configure_file("${PROJECT_SOURCE_DIR}/release/${text}.in" "${directory}/${text}" @ONLY NEWLINE_STYLE CRLF)
  endforeach()
endfunction()
