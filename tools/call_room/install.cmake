# Installs the loopback call room's packages from its lock file (npm ci, with
# no install scripts run) into a folder of the build tree, never into the
# sources, and copies the server next to them:
#   cmake -DSRC=<tools/call_room> -DWORK=<build folder> -DNPM=<npm> -P install.cmake
foreach(v SRC WORK NPM)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "call room: install.cmake needs -D${v}=...")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/../../tools/npm_ci.cmake")
npm_ci("call room" "${SRC}" "${WORK}" "${NPM}" "node_modules/werift/package.json")

file(COPY_FILE "${SRC}/call_room.js" "${WORK}/call_room.js")
