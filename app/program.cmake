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

add_executable(brisvane main.cc)
target_link_libraries(brisvane PRIVATE brisvane_app)

# Redraws data/MAINICON.png from data/DrawIcon.cc (not part of the build).
pkg_check_modules(CAIROMM IMPORTED_TARGET cairomm-1.0)
if(CAIROMM_FOUND)
  add_executable(brisvane_draw_icon EXCLUDE_FROM_ALL ${BRISVANE_DATA}/DrawIcon.cc)
  target_link_libraries(brisvane_draw_icon PRIVATE PkgConfig::CAIROMM)
  add_custom_target(brisvane_icon
    COMMAND brisvane_draw_icon ${BRISVANE_DATA}/MAINICON.png
    COMMENT "Drawing data/MAINICON.png")
endif()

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
