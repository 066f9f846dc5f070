# Build helpers shared by every directory of the tree.
#
# Each subsystem is an object library. varkon_core (libvarkon.so) holds every object once, with
# default visibility, for the tests, tools and benchmarks; varkon_all is the static archive that
# libkvmp.so takes whole, so registrations made by static initialisers are never dropped and a
# version script keeps all but the qorm_ exports inside it.

define_property(GLOBAL PROPERTY VARKON_OBJECT_LIBRARIES
  BRIEF_DOCS "object libraries that make up the library")

# varkon_object_library(<name> <sources>...)
function(varkon_object_library name)
  add_library(${name} OBJECT ${ARGN})
  # Visible to the tests through libvarkon.so; libkvmp.so hides them again by its export list.
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default C_VISIBILITY_PRESET default
                        VISIBILITY_INLINES_HIDDEN OFF)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC fmt::fmt spdlog::spdlog JsonCpp::JsonCpp Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VARKON_OBJECT_LIBRARIES ${name})
endfunction()

# Creates varkon_all, the static archive of every object library, and varkon_core, the shared
# library of the same objects.
function(varkon_finish_library)
  get_property(libs GLOBAL PROPERTY VARKON_OBJECT_LIBRARIES)
  add_library(varkon_all STATIC)
  target_link_libraries(varkon_all PUBLIC ${libs})
  add_library(varkon::all ALIAS varkon_all)
  add_library(varkon_core SHARED)
  target_link_libraries(varkon_core PUBLIC ${libs})
  set_target_properties(varkon_core PROPERTIES OUTPUT_NAME varkon)
  add_library(varkon::core ALIAS varkon_core)
endfunction()

# A program linked with libvarkon.so instantiates the library's inline functions and their
# static variables with the library's visibility, so both sides share one of each (registries).
function(varkon_use_core_visibility target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
endfunction()

# varkon_add_test(<name> <sources>...): a GoogleTest executable over the whole library.
function(varkon_add_test name)
  if(NOT VARKON_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  varkon_use_core_visibility(${name})
  # varkon_testing brings the whole library along (libvarkon.so).
  target_link_libraries(${name} PRIVATE varkon_testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "VARKON_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# varkon_test_beside_database(<test> <dir>): the test program runs from <dir> with libvarkon.so
# linked there, so the library's search next to itself finds the database the test puts in <dir>.
function(varkon_test_beside_database target dir)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir} BUILD_RPATH "$ORIGIN")
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:varkon_core>
                             ${dir}/$<TARGET_FILE_NAME:varkon_core>
                     VERBATIM)
endfunction()
