add_executable(brisvane main.cc)
target_link_libraries(brisvane PRIVATE brisvane_app)
install(TARGETS brisvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
