# Bundles the call page's script with livekit-client, at build time:
#   cmake -DSRC=<assets/call> -DWORK=<scratch folder> -DOUT=<call.js> -DROOM_OUT=<room.js>
#         -DNPM=<npm> -DNODE=<node> -P bundle.cmake
# room.js is the client's own media room (src/room.js) on the same packages.
# The packages come from the lock file (npm ci, with no install scripts run)
# into the scratch folder, never into the sources.
foreach(v SRC WORK OUT ROOM_OUT NPM NODE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "call page: bundle.cmake needs -D${v}=...")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/../../tools/npm_ci.cmake")
npm_ci("call page" "${SRC}" "${WORK}" "${NPM}" "node_modules/esbuild/bin/esbuild")

file(REMOVE_RECURSE "${WORK}/src")
file(COPY "${SRC}/src" DESTINATION "${WORK}")
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
foreach(pair "main.js=${OUT}" "room.js=${ROOM_OUT}")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 entry)
  list(GET pair 1 target)
  execute_process(
    COMMAND "${NODE}" "${WORK}/node_modules/esbuild/bin/esbuild" "${WORK}/src/${entry}"
            --bundle --format=iife --target=chrome102 --minify --legal-comments=none
            --log-level=warning "--outfile=${target}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    file(REMOVE "${target}")
    message(FATAL_ERROR "call page: the bundle ${entry} could not be made (${result}):\n${err}${out}")
  endif()
endforeach()
