# Installs the loopback call room's packages from its lock file (npm ci, with
# no install scripts run) into a folder of the build tree, never into the
# sources, and copies the server next to them:
#   cmake -DSRC=<tools/call_room> -DWORK=<build folder> -DNPM=<npm> -P install.cmake
foreach(v SRC WORK NPM)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "call room: install.cmake needs -D${v}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK}")
set(lock "${SRC}/package-lock.json")
set(stamp "${WORK}/installed-lock.json")

set(install TRUE)
if(EXISTS "${stamp}" AND EXISTS "${WORK}/node_modules/werift/package.json")
  file(SHA256 "${lock}" want)
  file(SHA256 "${stamp}" have)
  if(want STREQUAL have)
    set(install FALSE)
  endif()
endif()

if(install)
  file(COPY "${SRC}/package.json" "${lock}" DESTINATION "${WORK}")
  message(STATUS "call room: installing its packages (npm ci)")
  execute_process(
    COMMAND "${NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR
      "call room: 'npm ci' could not install its packages (${result}); the npm registry "
      "must be reachable for the first build. npm said:\n${err}${out}")
  endif()
  file(COPY_FILE "${lock}" "${stamp}")
endif()

file(COPY_FILE "${SRC}/call_room.js" "${WORK}/call_room.js")
