# Arbitrary bytes through both intakes and the demultiplexer.
mp4_fuzz(fuzz_intake ${CMAKE_CURRENT_LIST_DIR}/IntakeFuzz.cpp)
