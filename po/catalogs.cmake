# Included from the top CMakeLists.txt, beside the program's other
# resources. The program's texts in the languages of LINGUAS: each catalog LANG.po
# compiled by msgfmt into share/locale/LANG/LC_MESSAGES/brisvane.mo, in the
# build tree as when installed, where the tool finds them beside its
# folder; the Korean one also compiled into the program (the window
# speaks Korean in every locale).
find_program(MSGFMT msgfmt)
if(NOT MSGFMT)
  message(FATAL_ERROR "msgfmt not found (Debian: gettext)")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/po/LINGUAS languages REGEX "^[^#]")
set(catalogs)
foreach(language ${languages})
  set(folder ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
  add_custom_command(
    OUTPUT ${folder}/brisvane.mo
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${MSGFMT} --check --output-file=${folder}/brisvane.mo ${PROJECT_SOURCE_DIR}/po/${language}.po
    DEPENDS ${PROJECT_SOURCE_DIR}/po/${language}.po
    COMMENT "Compiling the ${language} catalog")
  install(FILES ${folder}/brisvane.mo DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
  list(APPEND catalogs ${folder}/brisvane.mo)
endforeach()
add_custom_target(brisvane_catalogs ALL DEPENDS ${catalogs})

# The Korean catalog in the program (app/Language.cc reads it).
set(korean_folder ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LOCALEDIR}/ko/LC_MESSAGES)
set(catalog_xml ${PROJECT_BINARY_DIR}/generated/po/catalog.gresource.xml)
file(WRITE ${catalog_xml}
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
  "<gresources>\n"
  "  <gresource prefix=\"/org/brisvane/Brisvane/locale\">\n"
  "    <file alias=\"ko.mo\">brisvane.mo</file>\n"
  "  </gresource>\n"
  "</gresources>\n")
set(catalog_source ${PROJECT_BINARY_DIR}/generated/po/Catalog.cc)
add_custom_command(
  OUTPUT ${catalog_source}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${korean_folder} --generate-source
          --c-name brisvane_catalog --manual-register --target=${catalog_source} ${catalog_xml}
  DEPENDS ${catalog_xml} ${korean_folder}/brisvane.mo
  COMMENT "Compiling the Korean catalog into the program")
target_sources(brisvane_app PRIVATE ${catalog_source})

# For translators: `cmake --build build --target brisvane-pot` writes
# po/brisvane.pot, the texts marked Tr("...") in the code, from which a
# catalog is made (msginit) or brought up to date (msgmerge).
find_program(XGETTEXT xgettext)
if(XGETTEXT)
  file(GLOB_RECURSE marked RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/app/*.cc)
  list(SORT marked)
  add_custom_target(brisvane-pot
    COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=TrFormat
            --package-name=brisvane --package-version=${PROJECT_VERSION} --sort-by-file
            --output=${PROJECT_SOURCE_DIR}/po/brisvane.pot ${marked}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Writing po/brisvane.pot")
endif()
