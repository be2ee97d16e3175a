# Runs sort on a few MB of numbers with the heap preloaded as its malloc and without, and fails
# unless both outputs are the same. -DPRELOAD=<library> -DWORK_DIR=<directory>
set(input ${WORK_DIR}/real_program_input.txt)
execute_process(COMMAND sh -c "seq 1 400000 | awk '{ print ($1 * 7919) % 400009 \" line \" $1 }' > '${input}'"
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not write the input")
endif()
execute_process(COMMAND sort ${input} OUTPUT_FILE ${WORK_DIR}/sorted_by_libc.txt RESULT_VARIABLE plain)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} sort ${input}
  OUTPUT_FILE ${WORK_DIR}/sorted_by_halyx.txt RESULT_VARIABLE preloaded)
if(NOT plain EQUAL 0 OR NOT preloaded EQUAL 0)
  message(FATAL_ERROR "sort failed: ${plain} without, ${preloaded} with the heap")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/sorted_by_libc.txt ${WORK_DIR}/sorted_by_halyx.txt
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "sort's output differs under the heap")
endif()
message(STATUS "sort gave the same output under the heap")
