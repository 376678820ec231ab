# The frame renderer's picture path beside libswscale's bilinear scaling and memcpy.
if(TARGET PkgConfig::SWSCALE)
  mp4_bench(bench_render SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderBench.cpp LIBS PkgConfig::SWSCALE)
endif()
