# The window's benchmarks and the screenshot program (scripts/screenshot.sh).
add_executable(window_shot window_shot.cc)
target_link_libraries(window_shot PRIVATE tandemir_shell)
