# Stream writer speed beside drawing and encoding the pattern alone.
mp4_bench(bench_streamgen SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamWriterBench.cpp LIBS streamgen)
