# korvan_gauge(<word> SOURCES <files...> BITMAPS <name=id...>)
#
# Declares the deliverable korvan_<word>: in the native tree a Linux shared
# library (gauges/linux/korvan_<word>.so) and the artwork it carries; in the
# cross tree the 32-bit module gauges/korvan_<word>.gau with its resources.
# BITMAPS lists the bitmaps the artwork tool draws for the gauge, as
# <file stem>=<resource id>; the resource script is generated from that list.
function(korvan_gauge word)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TITLE" "SOURCES;BITMAPS")
  set(target korvan_${word})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  list(TRANSFORM arg_SOURCES PREPEND "${dir}/")

  set(bitmap_files "")
  set(bitmap_lines "")
  foreach(entry IN LISTS arg_BITMAPS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 stem)
    list(GET pair 1 id)
    list(APPEND bitmap_files "${KORVAN_ART_DIR}/${word}/${stem}.bmp")
    string(APPEND bitmap_lines "${id} BITMAP \"${stem}.bmp\"\n")
  endforeach()

  if(WIN32)
    set(GAUGE_NAME "${target}")
    set(GAUGE_TITLE "${arg_TITLE}")
    set(GAUGE_BITMAPS "${bitmap_lines}")
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/runtime/module.rc.in" "${rc}" @ONLY)
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${bitmap_files}")
    add_library(${target} MODULE ${arg_SOURCES} "${rc}" "${PROJECT_SOURCE_DIR}/runtime/exports.def")
    target_include_directories(${target} PRIVATE "${KORVAN_ART_DIR}/${word}")
    target_link_libraries(${target} PRIVATE gauge_runtime)
    # No C runtime: DllMain is the entry point, kernel32 gives the three loader functions.
    target_link_options(${target} PRIVATE -nostdlib -Wl,-e,_DllMain@12 -Wl,--enable-stdcall-fixup -s)
    target_link_libraries(${target} PRIVATE kernel32 gcc)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".gau"
      LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/gauges")
    install(TARGETS ${target} LIBRARY DESTINATION gauges)
  else()
    add_library(${target} MODULE ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE gauge_runtime)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so"
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
      LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/gauges/linux")
    install(TARGETS ${target} LIBRARY DESTINATION gauges/linux)

    add_custom_command(
      OUTPUT ${bitmap_files}
      COMMAND artwork ${word} "$<TARGET_FILE:${target}>" "${KORVAN_ART_DIR}/${word}"
      DEPENDS artwork ${target}
      COMMENT "Drawing the artwork of ${target}"
      VERBATIM)
    add_custom_target(${target}_art ALL DEPENDS ${bitmap_files})
    set_property(GLOBAL APPEND PROPERTY KORVAN_GAUGES ${target})
  endif()
endfunction()
