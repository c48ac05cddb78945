# npm_ci(<who> <package folder> <work folder> <npm> <file that shows the install is there>)
# Installs a package folder's locked packages (npm ci, no install scripts run)
# into a work folder of the build tree, never into the sources; again only
# when the lock file changed or the install is gone.
function(npm_ci who src work npm sentinel)
  file(MAKE_DIRECTORY "${work}")
  set(lock "${src}/package-lock.json")
  set(stamp "${work}/installed-lock.json")
  if(EXISTS "${stamp}" AND EXISTS "${work}/${sentinel}")
    file(SHA256 "${lock}" want)
    file(SHA256 "${stamp}" have)
    if(want STREQUAL have)
      return()
    endif()
  endif()
  file(COPY "${src}/package.json" "${lock}" DESTINATION "${work}")
  message(STATUS "${who}: installing its packages (npm ci)")
  execute_process(
    COMMAND "${npm}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR
      "${who}: 'npm ci' could not install its packages (${result}); the npm registry "
      "must be reachable for the first build. npm said:\n${err}${out}")
  endif()
  file(COPY_FILE "${lock}" "${stamp}")
endfunction()
