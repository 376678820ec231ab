# A camera's folder by time: listing 1000 recordings beside reading the folder's names and
# facts alone; a seek in a 1 GiB recording until its picture is shown, and a step across a
# file join, beside a normal step.
mp4_bench(bench_timeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineBench.cpp
  SMOKE --benchmark_min_time=0.01 --small)
