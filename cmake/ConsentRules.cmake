# The consent platforms' rules that --block-cookie-banners runs: DuckDuckGo's
# autoconsent from npm, at the version and integrity that
# browser/consent/package-lock.json pins. `npm ci` fetches it into the build
# tree, refusing a package whose digest is not the lock's, and runs none of
# its scripts (cmake/NpmPackages.cmake); the files taken from it are checked once more against
# browser/consent/files.sha256. Nothing of it is kept in the repository;
# the program installs the two files it runs, and its licence.
include(${CMAKE_CURRENT_LIST_DIR}/NpmPackages.cmake)
set(consent_src ${PROJECT_SOURCE_DIR}/browser/consent)
set(consent_dir ${CMAKE_INSTALL_DATADIR}/brisvane/consent)
set(consent_out ${PROJECT_BINARY_DIR}/${consent_dir})
brisvane_npm_ci(${consent_src} ${PROJECT_BINARY_DIR}/consent-npm consent_modules)
set(consent_package ${consent_modules}/@duckduckgo/autoconsent)

# Every file taken, by the digest it must have.
file(STRINGS ${consent_src}/files.sha256 consent_files)
foreach(entry ${consent_files})
  string(REGEX MATCH "^([0-9a-f]+)  (.+)$" matched "${entry}")
  set(want ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  file(SHA256 ${consent_package}/${path} got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${consent_package}/${path} is not the file browser/consent/files.sha256 names "
                        "(sha256 ${got}, not ${want})")
  endif()
endforeach()

configure_file(${consent_package}/dist/autoconsent.playwright.js ${consent_out}/autoconsent.js COPYONLY)
configure_file(${consent_package}/rules/rules.json ${consent_out}/rules.json COPYONLY)
install(FILES ${consent_out}/autoconsent.js ${consent_out}/rules.json DESTINATION ${consent_dir})
install(FILES ${consent_package}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME autoconsent.LICENSE)
