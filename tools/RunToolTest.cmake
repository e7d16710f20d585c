# Runs one tool case (cmake -P): TOOL with ARGS in WORKDIR, standard input from STDIN (a file
# of DATA) when given. Then checks the exit status against STATUS; standard output and standard
# error against the files STDOUT and STDERR of DATA; the file OUTPUT of WORKDIR against
# EXPECT_OUTPUT of DATA (a file not named is expected to be empty); and that the tool left no
# other file in WORKDIR. The files COPY_FROM (of DATA) are first copied to COPY_TO (of WORKDIR).
# ARGS, COPY_FROM and COPY_TO are lists separated by "|".
cmake_minimum_required(VERSION 3.17)

function(read_expected name result)
  set(content "")
  if(name)
    file(READ ${DATA}/${name} content)
  endif()
  set(${result} "${content}" PARENT_SCOPE)
endfunction()

foreach(list ARGS COPY_FROM COPY_TO)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
foreach(from to IN ZIP_LISTS COPY_FROM COPY_TO)
  file(READ ${DATA}/${from} content)
  file(WRITE ${WORKDIR}/${to} "${content}")
endforeach()
if(OUTPUT AND NOT OUTPUT IN_LIST COPY_TO)
  file(REMOVE ${WORKDIR}/${OUTPUT})
endif()
file(GLOB_RECURSE files_before LIST_DIRECTORIES true ${WORKDIR}/*)

set(input_option)
if(STDIN)
  set(input_option INPUT_FILE ${DATA}/${STDIN})
endif()
execute_process(COMMAND ${TOOL} ${ARGS}
  WORKING_DIRECTORY ${WORKDIR}
  ${input_option}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

if(NOT status STREQUAL STATUS)
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
endif()
read_expected("${STDOUT}" expected_out)
if(NOT out STREQUAL expected_out)
  message(SEND_ERROR "standard output differs from '${STDOUT}':\n${out}")
endif()
read_expected("${STDERR}" expected_err)
if(NOT err STREQUAL expected_err)
  message(SEND_ERROR "standard error differs from '${STDERR}':\n${err}")
endif()
if(OUTPUT)
  if(NOT EXISTS ${WORKDIR}/${OUTPUT})
    message(SEND_ERROR "no file '${OUTPUT}' was written")
  else()
    file(READ ${WORKDIR}/${OUTPUT} written)
    read_expected("${EXPECT_OUTPUT}" expected_written)
    if(NOT written STREQUAL expected_written)
      message(SEND_ERROR "'${OUTPUT}' differs from '${EXPECT_OUTPUT}':\n${written}")
    endif()
  endif()
endif()
file(GLOB_RECURSE files_after LIST_DIRECTORIES true ${WORKDIR}/*)
if(OUTPUT)
  list(REMOVE_ITEM files_before ${WORKDIR}/${OUTPUT})
  list(REMOVE_ITEM files_after ${WORKDIR}/${OUTPUT})
endif()
if(NOT files_after STREQUAL files_before)
  message(SEND_ERROR "the tool left files behind:\n${files_after}")
endif()
