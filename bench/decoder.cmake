# Decoding a 10-second 352 x 288 stream: our Decode beside xvidcore alone and FFmpeg.
if(TARGET streamgen AND TARGET PkgConfig::SWSCALE)
  mp4_bench(bench_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderBench.cpp
            LIBS streamgen PkgConfig::SWSCALE PkgConfig::FFMPEG xvidcore SMOKE --smoke)
endif()
# bench/plot's pictures drawn from small fixed reports, on Debian's own interpreter
# (where python3-matplotlib is installed), not whichever python3 comes first on the PATH.
find_program(MP4_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(MP4_DEBIAN_PYTHON3)
  mp4_bench_smoke(plot ${MP4_DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/plot_test.py PlotTest)
  set_tests_properties(bench_smoke.plot PROPERTIES SKIP_REGULAR_EXPRESSION "skipped=")
endif()
