# Picture conversion with the four controls beside libswscale's plain conversion and memcpy.
if(TARGET PkgConfig::SWSCALE)
  mp4_bench(bench_conversion SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConversionBench.cpp LIBS PkgConfig::SWSCALE)
endif()
