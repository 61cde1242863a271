# The window's benchmarks and the screenshot program (scripts/screenshot.sh). Run by hand:
#   QT_QPA_PLATFORM=offscreen bench/window_list [ROWS]
#   QT_QPA_PLATFORM=offscreen bench/window_click DIR [FILES]
add_executable(window_shot window_shot.cc)
target_link_libraries(window_shot PRIVATE tandemir_shell)

add_executable(window_list window_list.cc)
target_link_libraries(window_list PRIVATE tandemir_shell)

add_executable(window_click window_click.cc)
target_link_libraries(window_click PRIVATE tandemir_shell)
