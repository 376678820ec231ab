# Arbitrary bytes through both intakes and the demultiplexer.
mp4_fuzz(fuzz_intake SOURCES ${CMAKE_CURRENT_LIST_DIR}/IntakeFuzz.cpp)
