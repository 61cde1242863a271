# The check and copy benchmark, run by hand through copy_bench.sh.
add_executable(copy_bench copy_bench.cc)
target_link_libraries(copy_bench PRIVATE tandemir_engine)
