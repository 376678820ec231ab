# Decoding a 10-second 352 x 288 stream: our Decode beside xvidcore alone and FFmpeg.
if(TARGET streamgen AND TARGET PkgConfig::SWSCALE)
  mp4_bench(bench_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderBench.cpp
            LIBS streamgen PkgConfig::SWSCALE PkgConfig::FFMPEG xvidcore SMOKE --smoke)
endif()
