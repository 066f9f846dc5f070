# Runs PROGRAM with ARGUMENTS; fails unless it exits with CODE and its output holds EXPECTED.
string(REPLACE "," ";" ARGUMENTS "${ARGUMENTS}")
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT result STREQUAL CODE)
  message(FATAL_ERROR "exit status ${result}, expected ${CODE}\n${out}${err}")
endif()
string(FIND "${out}${err}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "output lacks \"${EXPECTED}\"\n${out}${err}")
endif()
