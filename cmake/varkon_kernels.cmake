# Kernel modules of the CPU Level Zero driver.
#
# varkon_kernel_module(<name> SOURCES <source>... [EMBED_IN <target>...])
#   Compiles the kernel sources (written against kernels/device/varkon_kernel.h) into the
#   driver's native module format, an x86-64 shared object, and makes the object library
#   <name>_embedded holding its bytes. Linking <name>_embedded gives a target the header
#   "<name>_module.h" with
#     extern const unsigned char <name>_module[];
#     extern const size_t <name>_module_size;
#   Each EMBED_IN target links it; a target defined later in the tree is linked at the end of
#   configuration.
#
# Run as a script (cmake -DVARKON_EMBED_INPUT=... -P varkon_kernels.cmake) it writes the source
# that holds the bytes.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VARKON_EMBED_INPUT)
  file(READ "${VARKON_EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(DEFINED VARKON_EMBED_VARIANT_LEVEL)
    # The table of newer builds that the baseline module exports (kernels/device/kernel_abi.h).
    file(WRITE "${VARKON_EMBED_OUTPUT}"
         "// Generated from ${VARKON_EMBED_INPUT}; do not edit.\n"
         "#include \"kernels/device/kernel_abi.h\"\n\n"
         "namespace {\n"
         "alignas(64) const unsigned char kBytes[] = {${bytes}};\n"
         "const varkon::kernel_abi::ModuleVariant kVariants[] = {\n"
         "    {${VARKON_EMBED_VARIANT_LEVEL}, 0, kBytes, ${byte_count}}};\n"
         "const varkon::kernel_abi::ModuleVariants kTable = {1, kVariants};\n"
         "}  // namespace\n\n"
         "extern \"C\" __attribute__((visibility(\"default\"), used))\n"
         "const varkon::kernel_abi::ModuleVariants* varkon_kernel_module_variants() {\n"
         "  return &kTable;\n"
         "}\n")
    return()
  endif()
  file(WRITE "${VARKON_EMBED_OUTPUT}"
       "// Generated from ${VARKON_EMBED_INPUT}; do not edit.\n"
       "#include \"${VARKON_EMBED_SYMBOL}.h\"\n\n"
       "alignas(64) const unsigned char ${VARKON_EMBED_SYMBOL}[] = {${bytes}};\n"
       "const size_t ${VARKON_EMBED_SYMBOL}_size = ${byte_count};\n")
  return()
endif()

set(VARKON_KERNELS_CMAKE_FILE ${CMAKE_CURRENT_LIST_FILE})

# Device code: optimised in every build type and free of sanitizer runtimes, because the
# module is loaded from memory into whatever process uses the driver. Floating-point results
# do not depend on the vector unit chosen at load (no fused multiply-add contraction); kernels
# never rely on floating-point traps, which lets conditional arithmetic vectorise. Only
# the module table is exported, the module binds its own symbols to itself, and the embedded
# bytes carry no debug information.
set(VARKON_KERNEL_COMPILE_OPTIONS -Wall -Wextra -O3 -ffp-contract=off -fno-trapping-math -fno-exceptions -fno-rtti)
set(VARKON_KERNEL_LINK_OPTIONS -Wl,-Bsymbolic -Wl,--no-undefined -s)

# The kernels' entry points are cloned per vector unit and flattened into each clone, which
# only GCC accepts. Under another C++ compiler (the fuzz build's clang) the modules are still
# built by GCC, so they are the same code in every build.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(VARKON_KERNEL_CXX NAMES g++-12 g++ REQUIRED
               DOC "GCC C++ compiler for the kernel modules")
endif()

# Each module is built twice from its sources: for x86-64-v3 (AVX2, FMA, F16C) and for
# baseline x86-64. The baseline build carries the newer one's bytes and exports them
# (varkon_kernel_module_variants), and the driver loads the newer build where the processor
# runs it; the module's embedded bytes are the baseline build's. Both compile with
# -ffp-contract=off, so they compute the same floating-point results.
set(VARKON_KERNEL_V3_OPTIONS -march=x86-64-v3)

function(varkon_kernel_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EMBED_IN" ${ARGN})
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_embedded)
  file(MAKE_DIRECTORY ${gen_dir})
  set(variants_source ${gen_dir}/${name}_variants.cc)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_library(${name}_v3 MODULE ${ARG_SOURCES})
    target_include_directories(${name}_v3 PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(${name}_v3 PROPERTIES
      COMPILE_OPTIONS "${VARKON_KERNEL_COMPILE_OPTIONS};${VARKON_KERNEL_V3_OPTIONS}"
      LINK_OPTIONS "${VARKON_KERNEL_LINK_OPTIONS}"
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(v3_file $<TARGET_FILE:${name}_v3>)
    _varkon_kernel_variants_source(${name}_v3 ${v3_file} ${variants_source})
    add_library(${name} MODULE ${ARG_SOURCES} ${variants_source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(${name} PROPERTIES
      COMPILE_OPTIONS "${VARKON_KERNEL_COMPILE_OPTIONS}"
      LINK_OPTIONS "${VARKON_KERNEL_LINK_OPTIONS}"
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(module_file $<TARGET_FILE:${name}>)
  else()
    _varkon_gcc_kernel_module(${name}_v3 v3_file "${VARKON_KERNEL_V3_OPTIONS}" ${ARG_SOURCES})
    _varkon_kernel_variants_source(${name}_v3 ${v3_file} ${variants_source})
    _varkon_gcc_kernel_module(${name} module_file "" ${ARG_SOURCES} ${variants_source})
  endif()

  set(symbol ${name}_module)
  file(CONFIGURE OUTPUT ${gen_dir}/${symbol}.h CONTENT
       "// Bytes of the native kernel module ${name}, embedded at build time.\n#pragma once\n\n#include <cstddef>\n\nextern const unsigned char ${symbol}[];\nextern const size_t ${symbol}_size;\n")
  add_custom_command(
    OUTPUT ${gen_dir}/${symbol}.cc
    COMMAND ${CMAKE_COMMAND} -DVARKON_EMBED_INPUT=${module_file}
            -DVARKON_EMBED_OUTPUT=${gen_dir}/${symbol}.cc -DVARKON_EMBED_SYMBOL=${symbol}
            -P ${VARKON_KERNELS_CMAKE_FILE}
    DEPENDS ${name} ${module_file} ${VARKON_KERNELS_CMAKE_FILE}
    COMMENT "Embedding kernel module ${name}"
    VERBATIM)
  add_library(${name}_embedded OBJECT ${gen_dir}/${symbol}.cc)
  target_include_directories(${name}_embedded PUBLIC ${gen_dir})
  # Tests read the embedded bytes of the modules that libvarkon.so holds.
  set_target_properties(${name}_embedded PROPERTIES CXX_VISIBILITY_PRESET default)

  foreach(target IN LISTS ARG_EMBED_IN)
    varkon_embed_kernel_module(${target} ${name})
  endforeach()
endfunction()

# The source that exports the x86-64-v3 build <file> of target <target> from the baseline one.
function(_varkon_kernel_variants_source target file output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DVARKON_EMBED_INPUT=${file} -DVARKON_EMBED_OUTPUT=${output}
            -DVARKON_EMBED_VARIANT_LEVEL=3 -P ${VARKON_KERNELS_CMAKE_FILE}
    DEPENDS ${target} ${file} ${VARKON_KERNELS_CMAKE_FILE}
    COMMENT "Embedding the x86-64-v3 build ${target}"
    VERBATIM)
endfunction()

# The module <name> built by VARKON_KERNEL_CXX with the extra flags: one object per source,
# with its header dependencies, then the shared object; its path goes to <out_var>.
function(_varkon_gcc_kernel_module name out_var extra_flags)
  set(flags -std=c++20 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden
            ${VARKON_KERNEL_COMPILE_OPTIONS} ${extra_flags} -I${PROJECT_SOURCE_DIR})
  set(objects "")
  foreach(source IN LISTS ARGN)
    get_filename_component(source_path ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}_objects/${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${VARKON_KERNEL_CXX} ${flags} -MD -MF ${object}.d -c ${source_path} -o ${object}
      DEPENDS ${source_path}
      DEPFILE ${object}.d
      COMMENT "Compiling kernel source ${source} with ${VARKON_KERNEL_CXX}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(module ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.so)
  add_custom_command(
    OUTPUT ${module}
    COMMAND ${VARKON_KERNEL_CXX} -shared ${VARKON_KERNEL_LINK_OPTIONS} -o ${module} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking kernel module ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${module})
  set(${out_var} ${module} PARENT_SCOPE)
endfunction()

# varkon_embed_kernel_module(<target> <module>): links the module's bytes into the target, now
# when it exists, else once the whole tree is configured (skipped if it never appears).
function(varkon_embed_kernel_module target module)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE ${module}_embedded)
  else()
    # Deferred arguments are expanded when the call runs, so the values go in as literals.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL \
                   _varkon_embed_kernel_module_deferred [[${target}]] [[${module}]])")
  endif()
endfunction()

function(_varkon_embed_kernel_module_deferred target module)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE ${module}_embedded)
  endif()
endfunction()
