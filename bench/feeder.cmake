# What a backlog of pictures costs the file feeder: tiny VOPs beside a normal stream of
# the same size.
mp4_bench(bench_feeder SOURCES ${CMAKE_CURRENT_LIST_DIR}/FeederBench.cpp LIBS streamgen)
