# Builds the release ZIP and checks that it holds exactly what a user needs, and that its .sha256
# file names it with its real digest.
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target release
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${BUILD_DIR}/${ZIP}
  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" files "${listing}")
list(REMOVE_ITEM files "")
set(expected KelvaneTempClear.exe README.txt LICENSE.txt)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds [${files}], expected [${expected}] in that order")
endif()
file(SHA256 ${BUILD_DIR}/${ZIP} digest)
file(READ ${BUILD_DIR}/${ZIP}.sha256 line)
if(NOT line STREQUAL "${digest}  ${ZIP}\n")
  message(FATAL_ERROR "${ZIP}.sha256 reads '${line}', expected '${digest}  ${ZIP}'")
endif()
message(STATUS "${ZIP}: ${files}, sha256 ${digest}")
