# The pair-list benchmark, run by hand through pairs_bench.sh.
add_executable(pairs_bench pairs_bench.cc)
target_link_libraries(pairs_bench PRIVATE tandemir_engine)
