# Runs PROGRAM with ARGUMENTS twice, on host memory and with --d3d11, each writing its last
# frame; fails unless both succeed, the frames are byte for byte the same and the texture run
# prints EXPECTED.
string(REPLACE "," ";" ARGUMENTS "${ARGUMENTS}")
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} --output ${OUT}_host RESULT_VARIABLE host
                OUTPUT_VARIABLE host_out ERROR_VARIABLE host_err)
if(NOT host EQUAL 0)
  message(FATAL_ERROR "host-memory run: exit status ${host}\n${host_out}${host_err}")
endif()
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} --d3d11 --output ${OUT}_d3d11
                RESULT_VARIABLE textures OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT textures EQUAL 0)
  message(FATAL_ERROR "texture run: exit status ${textures}\n${out}${err}")
endif()
string(FIND "${out}${err}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "texture run's output lacks \"${EXPECTED}\"\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}_host.nv12 ${OUT}_d3d11.nv12
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the texture run's last frame differs from the host-memory run's")
endif()
