# The window program: the main window, the project dialog and the windowed start.
add_library(tandemir_shell STATIC
  event_pump.cc
  icons.cc
  log_model.cc
  main_u.cc
  name_u.cc
  qt_strings.cc
  windows.cc
)
target_include_directories(tandemir_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tandemir_shell PUBLIC
  Qt6::Widgets tandemir_settings tandemir_session tandemir_engine tandemir_store tandemir_cmdline
  PRIVATE tandemir_platform)
# Added on the library itself: a .qrc compiled into a static library would be dropped by the
# linker, and the images would come out blank.
qt_add_resources(tandemir_shell "icons" PREFIX "/icons" BASE icons FILES
  icons/check.svg
  icons/arrow_right.svg
  icons/arrow_left.svg
  icons/test.svg
  icons/do.svg
)

# On Windows a window program, which opens no console of its own.
add_executable(tandemir WIN32 main.cc)
target_link_libraries(tandemir PRIVATE tandemir_shell tandemir_platform)

# The application mark, shown as the window's icon where no installed theme has it.
qt_add_resources(tandemir "appicon" PREFIX "/app" BASE ${PROJECT_SOURCE_DIR}/packaging/icons FILES
  ${PROJECT_SOURCE_DIR}/packaging/icons/io.github.tandemir.Tandemir.svg
)
install(TARGETS tandemir RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
