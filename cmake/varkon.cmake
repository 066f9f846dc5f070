# Build helpers shared by every directory of the tree.
#
# Each subsystem is an object library; varkon_all gathers every object so that
# registrations made by static initialisers are never dropped by the linker.

define_property(GLOBAL PROPERTY VARKON_OBJECT_LIBRARIES
  BRIEF_DOCS "object libraries that make up the library")

# varkon_object_library(<name> <sources>...)
function(varkon_object_library name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC fmt::fmt spdlog::spdlog JsonCpp::JsonCpp Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VARKON_OBJECT_LIBRARIES ${name})
endfunction()

# Creates varkon_all, the static archive of every object library.
function(varkon_finish_library)
  get_property(libs GLOBAL PROPERTY VARKON_OBJECT_LIBRARIES)
  add_library(varkon_all STATIC)
  target_link_libraries(varkon_all PUBLIC ${libs})
  add_library(varkon::all ALIAS varkon_all)
endfunction()

# varkon_add_test(<name> <sources>...): a GoogleTest executable over the whole library.
function(varkon_add_test name)
  if(NOT VARKON_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  # varkon_testing brings the whole library along.
  target_link_libraries(${name} PRIVATE varkon_testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "VARKON_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
