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
endfunction()
