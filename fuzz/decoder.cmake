# Fuzz target for the MPEG-4 decoder adapter's Decode.
mp4_fuzz(fuzz_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderFuzz.cpp)
