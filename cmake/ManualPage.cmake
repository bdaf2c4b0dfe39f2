# Writes a manual page from its template and the program's own --help, so that the page lists the
# options the program takes: cmake -DPROGRAM=<executable> -DTEMPLATE=<page.in> -DOUTPUT=<page.gz>
# -DPROJECT_VERSION=<version> -DPRANE_RELEASE_DATE=<date> -P ManualPage.cmake
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE HELP ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR HELP STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${errors}")
endif()
# The usage names the program as it was started here: the page names it as a user starts it.
get_filename_component(name "${PROGRAM}" NAME)
string(REPLACE "${PROGRAM}" "${name}" HELP "${HELP}")
string(REGEX REPLACE "\n+$" "" HELP "${HELP}")
# Taken verbatim: backslashes escaped, and a line that starts with a dot or an apostrophe is not read
# as a request.
string(REPLACE "\\" "\\e" HELP "${HELP}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" HELP "${HELP}")
file(READ "${TEMPLATE}" page)
string(CONFIGURE "${page}" page @ONLY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9 -n -f "${plain}" COMMAND_ERROR_IS_FATAL ANY)
