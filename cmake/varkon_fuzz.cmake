# libFuzzer targets, built only with -DVARKON_BUILD_FUZZ=ON and clang
# (-DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16). The whole tree is then
# instrumented for coverage and built with the address and undefined-behaviour sanitizers.
#
# varkon_add_fuzzer(<name> <sources>... [LIBRARIES <target>...] [SEEDS <dir>...] [DICT <file>])
#   An executable bin/<name> over the whole library, run as `bin/<name> CORPUS_DIR SEED_DIR...`,
#   with its libFuzzer dictionary, if any, beside it as bin/<name>.dict.
#   The build directory's fuzzers.txt lists every target with its seed directories, one
#   target a line ("name dir dir"), for scripts/run-fuzz.sh. Without the option it does
#   nothing.

if(VARKON_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VARKON_BUILD_FUZZ needs clang, e.g. -DCMAKE_CXX_COMPILER=clang++-16 "
                        "-DCMAKE_C_COMPILER=clang-16 (found ${CMAKE_CXX_COMPILER_ID})")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _varkon_fuzz_build_finish)
endif()

function(varkon_add_fuzzer name)
  if(NOT VARKON_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DICT" "LIBRARIES;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,varkon_all>" ${ARG_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(ARG_DICT)
    configure_file(${ARG_DICT} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.dict COPYONLY)
  endif()
  list(PREPEND ARG_SEEDS ${name})
  list(JOIN ARG_SEEDS " " line)
  set_property(GLOBAL APPEND PROPERTY VARKON_FUZZERS "${line}")
endfunction()

function(_varkon_fuzz_build_finish)
  # clang links the sanitizer runtimes into programs only: the library's sanitizer symbols
  # are those of the program that loads it.
  if(TARGET kvmp)
    target_link_options(kvmp PRIVATE -Wl,-z,undefs)
  endif()
  get_property(fuzzers GLOBAL PROPERTY VARKON_FUZZERS)
  set(text "")
  foreach(line IN LISTS fuzzers)
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${text}")
endfunction()
