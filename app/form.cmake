add_library(brisvane_app STATIC
  Unit1.cc
  PageSave.cc
  PagePdf.cc
  SaveFailures.cc
  FormStyle.cc
  ImeName.cc
  SaveDialog.cc
  Dialogs.cc
  BusyCursor.cc
  RuntimeDir.cc
  Application.cc
  ApplicationTitle.cc
  Language.cc
  Address.cc
  MoCatalog.cc
)
target_include_directories(brisvane_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(brisvane_app PUBLIC brisvane_browser brisvane_snapshot PkgConfig::GTKMM)
# Where the tool finds the installed catalogs of its texts (po/).
target_compile_definitions(brisvane_app PRIVATE
  BRISVANE_LOCALEDIR="${CMAKE_INSTALL_LOCALEDIR}"
  BRISVANE_FULL_LOCALEDIR="${CMAKE_INSTALL_FULL_LOCALEDIR}")
