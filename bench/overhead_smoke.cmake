# A smoke run of an overhead benchmark (`cmake -DNODE=... -DSCRIPT=...
# -DSERVER=... -DSTANDIN=... -DARGS=... -DCOMMANDS=... [-DSESSIONS=ON] -P`):
# it must exit 0 and print the totals and means of both ways for each of
# COMMANDS, the server's own cost of each and, with SESSIONS, the session
# lines.
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(
  COMMAND "${NODE}" "${SCRIPT}" "${SERVER}" "${STANDIN}" ${args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 150)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} ended with ${rc}")
endif()
set(number "[0-9]+\\.[0-9]+")
foreach(command IN LISTS COMMANDS)
  foreach(way "through server" "direct")
    if(NOT out MATCHES "${command}:\n[^:]*  ${way} +total +${number} ms +mean +${number} ms")
      message(FATAL_ERROR "no total and mean for ${command} ${way}")
    endif()
  endforeach()
  if(NOT out MATCHES "\n${command}: server's own cost -?${number} ms per command\n")
    message(FATAL_ERROR "no server's own cost for ${command}")
  endif()
endforeach()
if(SESSIONS AND NOT out MATCHES "\nnew session: server's share -?${number} ms\ndelete session: ${number} ms\n")
  message(FATAL_ERROR "no session lines")
endif()
