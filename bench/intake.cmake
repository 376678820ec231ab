# Intake + demultiplex throughput beside a memcpy of the same bytes.
mp4_bench(bench_intake SOURCES ${CMAKE_CURRENT_LIST_DIR}/IntakeBench.cpp)
