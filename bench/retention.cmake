# A retention round over a camera's folder of 10,000 recordings, beside a bare listing.
mp4_bench(bench_retention SOURCES ${CMAKE_CURRENT_LIST_DIR}/RetentionBench.cpp)
