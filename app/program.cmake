set(BRISVANE_APP_ID org.brisvane.Brisvane)
set(BRISVANE_APP_ID ${BRISVANE_APP_ID} PARENT_SCOPE)  # for the tests
set(BRISVANE_DATA ${PROJECT_SOURCE_DIR}/data)

# MAINICON, compiled in with GResource. It goes into brisvane_app, where
# MainIcon() registers it, so the tests see the same icon as the program.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources)
if(NOT GLIB_COMPILE_RESOURCES)
  message(FATAL_ERROR "glib-compile-resources not found (Debian: libglib2.0-dev-bin)")
endif()
set(resources_xml ${BRISVANE_DATA}/brisvane.gresource.xml)
set(resources_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/app)
execute_process(
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${BRISVANE_DATA} --generate-dependencies ${resources_xml}
  OUTPUT_VARIABLE resources_deps OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" resources_deps "${resources_deps}")
foreach(kind source header)
  if(kind STREQUAL source)
    set(out ${resources_dir}/Resources.cc)
  else()
    set(out ${resources_dir}/Resources.h)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${resources_dir}
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${BRISVANE_DATA} --generate-${kind}
            --c-name brisvane --manual-register --target=${out} ${resources_xml}
    DEPENDS ${resources_xml} ${resources_deps}
    COMMENT "Compiling the program's resources (${kind})")
endforeach()
target_sources(brisvane_app PRIVATE ${resources_dir}/Resources.cc ${resources_dir}/Resources.h)
target_include_directories(brisvane_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
# The catalogs of the program's texts, the Korean one compiled in too.
include(${PROJECT_SOURCE_DIR}/po/catalogs.cmake)

add_executable(brisvane main.cc)
target_link_libraries(brisvane PRIVATE brisvane_app)
target_compile_definitions(brisvane PRIVATE BRISVANE_VERSION="${PROJECT_VERSION}")

# The icon, drawn by data/DrawIcon.cc: MAINICON (32 x 32, compiled in) is
# committed and redrawn on demand by the target brisvane_icon; the sizes only
# desktops use (48, 128 and the scalable SVG) are drawn by every build.
add_executable(brisvane_draw_icon ${BRISVANE_DATA}/DrawIcon.cc)
target_link_libraries(brisvane_draw_icon PRIVATE PkgConfig::CAIROMM)
add_custom_target(brisvane_icon
  COMMAND brisvane_draw_icon 32 ${BRISVANE_DATA}/MAINICON.png
  COMMENT "Drawing data/MAINICON.png")
set(icons_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(icons)
foreach(size 48 128 scalable)
  if(size STREQUAL scalable)
    set(icon ${icons_dir}/scalable/${BRISVANE_APP_ID}.svg)
    set(pixels 128)  # the SVG's nominal size
  else()
    set(icon ${icons_dir}/${size}x${size}/${BRISVANE_APP_ID}.png)
    set(pixels ${size})
  endif()
  get_filename_component(folder ${icon} DIRECTORY)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND brisvane_draw_icon ${pixels} ${icon}
    DEPENDS brisvane_draw_icon
    COMMENT "Drawing the ${size} icon")
  get_filename_component(folder_name ${folder} NAME)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${folder_name}/apps)
  list(APPEND icons ${icon})
endforeach()
add_custom_target(brisvane_icons ALL DEPENDS ${icons})

# What the metainfo (and the Debian package) say of the project. The sources
# carry no licence: until their owners grant one, all rights are reserved,
# which SPDX and AppStream write as below (a licence chosen goes here, by its
# SPDX name, and its text into data/copyright.in). The project has no public
# web page yet, so by default the metainfo names none; once it has one, give
# its real https addresses (-DBRISVANE_HOMEPAGE=..., and
# -DBRISVANE_SCREENSHOT_URL=... for docs/screenshot.png as published there)
# and the metainfo gets its <url> and <screenshots>.
set(BRISVANE_LICENSE "LicenseRef-proprietary")
set(BRISVANE_DEVELOPER "The Brisvane developers")
set(BRISVANE_HOMEPAGE "" CACHE STRING "The project's public web page (https); empty while it has none")
set(BRISVANE_SCREENSHOT_URL "" CACHE STRING "Where docs/screenshot.png is published (https); empty while nowhere")
set(BRISVANE_LICENSE ${BRISVANE_LICENSE} PARENT_SCOPE)      # for the package
set(BRISVANE_DEVELOPER ${BRISVANE_DEVELOPER} PARENT_SCOPE)
# The lines of the metainfo that give its web addresses, or say there are none.
set(web "")
if(BRISVANE_HOMEPAGE)
  string(APPEND web "  <url type=\"homepage\">@homepage@</url>\n")
else()
  string(APPEND web "  <!-- No <url>: the project has no public web page yet. -->\n")
endif()
if(BRISVANE_SCREENSHOT_URL)
  string(APPEND web
    "  <screenshots>\n"
    "    <screenshot type=\"default\">\n"
    "      <caption>The main window: the address, the JPEG quality and Save</caption>\n"
    "      <image type=\"source\">@screenshot@</image>\n"
    "    </screenshot>\n"
    "  </screenshots>\n")
else()
  string(APPEND web
    "  <!-- No <screenshots>: AppStream takes a picture only by a web address, and\n"
    "       the picture, docs/screenshot.png in the sources, is published nowhere yet. -->\n")
endif()
string(REPLACE "&" "&amp;" homepage "${BRISVANE_HOMEPAGE}")
string(REPLACE "&" "&amp;" screenshot "${BRISVANE_SCREENSHOT_URL}")
string(CONFIGURE "${web}" web @ONLY)
string(REGEX REPLACE "\n$" "" BRISVANE_METAINFO_WEB "${web}")

# What desktop environments look for.
configure_file(${BRISVANE_DATA}/${BRISVANE_APP_ID}.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/${BRISVANE_APP_ID}.metainfo.xml @ONLY)
install(TARGETS brisvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BRISVANE_DATA}/${BRISVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${BRISVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${BRISVANE_DATA}/MAINICON.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME ${BRISVANE_APP_ID}.png)

# Installs `file` compressed (gzip -9n, as Debian wants manual pages and
# changelogs) into `destination`, under its own name plus .gz.
find_program(GZIP gzip REQUIRED)
function(brisvane_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  string(MAKE_C_IDENTIFIER "${destination}/${name}" id)
  set(copy ${PROJECT_BINARY_DIR}/gzipped/${id}/${name})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
    COMMAND ${GZIP} -9nf ${copy}
    DEPENDS ${file}
    COMMENT "Compressing ${name}")
  add_custom_target(gzip_${id} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

brisvane_install_gzipped(${BRISVANE_DATA}/brisvane.1 ${CMAKE_INSTALL_MANDIR}/man1)
