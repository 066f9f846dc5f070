# Fails unless LIBRARY defines exactly the dynamic symbols listed in EXPECTED (sorted,
# separated by commas), read with NM.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line IN LISTS lines)
  # "name type value size"; lower-case types are local but for "u", a unique global.
  if(line MATCHES "^([^ ]+) ([A-Zu]) ")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ\n  found:    ${found}\n  expected: ${expected}")
endif()
