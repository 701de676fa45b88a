# Builds the ZIP release with CPack and checks that it holds exactly what a user needs.
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND ${CPACK} -G ZIP WORKING_DIRECTORY ${BUILD_DIR} COMMAND_ERROR_IS_FATAL ANY
  OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${BUILD_DIR}/${ZIP}
  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" files "${listing}")
list(REMOVE_ITEM files "")
list(SORT files)
set(expected KelvaneTempClear.exe LICENSE.txt README.txt)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds [${files}], expected [${expected}]")
endif()
message(STATUS "${ZIP}: ${files}")
