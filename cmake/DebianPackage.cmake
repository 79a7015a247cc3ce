# The Debian package: what `cmake --install` lays out, under /usr, as
# brisvane_<version>_amd64.deb in the build folder. Made by
#   cmake --build build --target package
# (or cpack --config build/CPackConfig.cmake), which needs dpkg-shlibdeps
# (dpkg-dev) and file.

# The packages Brisvane needs at run time besides the libraries its binaries
# link, which dpkg-shlibdeps works out from the binaries themselves. One
# entry a package; an entry may offer alternatives ("a | b").
set(BRISVANE_DEB_DEPENDS
  xvfb                                 # brisvane-capture's own X server, without DISPLAY
  xauth                                # the key only it holds for that server
  bubblewrap                           # the web engine's sandbox
  xdg-dbus-proxy                       # the sandbox's filtered D-Bus
  fonts-noto-cjk                       # Korean text: the window, its boxes, pages
  fonts-liberation2                    # pages drawn with a desktop browser's fonts:
  fonts-noto-core                      # ...its sans-serif face, for system-ui
  fonts-noto-mono                      # ...and its monospace face
  "fonts-dejavu-core | fonts-dejavu"
)
list(JOIN BRISVANE_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# EasyList and EasyPrivacy for brisvane-capture --block-ads. Suggested, not
# recommended: the packages recommend a browser, which apt would bring
# along (install them with --no-install-recommends).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "webext-ublock-origin-firefox | webext-ublock-origin-chromium")
# What the package works with when there: brisvane-capture's completion of
# its options in bash.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # merged with the list above

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brisvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # brisvane_1.0.0.0_amd64.deb
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VENDOR "${BRISVANE_DEVELOPER}")
# The address the project's commits carry: it has no other yet.
set(CPACK_PACKAGE_CONTACT "${BRISVANE_DEVELOPER} <maintainers@users.noreply.c-seed-98712b76.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(BRISVANE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRISVANE_HOMEPAGE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "save a whole web page as one JPEG file")
set(CPACK_PACKAGE_DESCRIPTION
  "Brisvane loads a web page in an embedded web engine that nobody sees, lays it\n"
  "out at its full size as a desktop browser shows it and writes it as one JPEG\n"
  "file: in a small window (type an address, pick the quality, press Save), or\n"
  "from a script with brisvane-capture, one page or a list of them, on an X\n"
  "server of its own when there is no display.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})

# Debian wants every package to say its copyright and licence, and to have
# a changelog (data/changelog: its first entry is this version).
configure_file(${PROJECT_SOURCE_DIR}/data/copyright.in
               ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
brisvane_install_gzipped(${PROJECT_SOURCE_DIR}/data/changelog ${CMAKE_INSTALL_DOCDIR})

include(CPack)
