# npm packages a build takes files from, fetched into the build tree by
# `npm ci` from a folder's package.json and package-lock.json: npm refuses
# a package whose digest is not the lock's, and runs none of their scripts
# (--ignore-scripts). Fetched again only when the lock changes.
#   brisvane_npm_ci(<folder with the lock> <build folder> <variable>)
# sets <variable> to the node_modules folder.
function(brisvane_npm_ci source build result)
  file(SHA256 ${source}/package-lock.json lock)
  if(NOT EXISTS ${build}/installed-${lock})
    find_program(BRISVANE_NPM npm)
    if(NOT BRISVANE_NPM)
      message(FATAL_ERROR "npm not found: ${source} is fetched from npm (scripts/deps.sh installs it)")
    endif()
    file(REMOVE_RECURSE ${build})
    file(MAKE_DIRECTORY ${build})
    configure_file(${source}/package.json ${build}/package.json COPYONLY)
    configure_file(${source}/package-lock.json ${build}/package-lock.json COPYONLY)
    message(STATUS "Fetching ${source}/package-lock.json's packages (npm ci)")
    execute_process(COMMAND ${BRISVANE_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY ${build} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "npm ci of ${source}/package-lock.json failed (status ${status})")
    endif()
    file(TOUCH ${build}/installed-${lock})
  endif()
  set(${result} ${build}/node_modules PARENT_SCOPE)
endfunction()
