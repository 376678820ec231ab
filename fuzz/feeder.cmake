# Arbitrary elementary-stream bytes through both frame feeders and the video decoder.
mp4_fuzz(fuzz_feeder SOURCES ${CMAKE_CURRENT_LIST_DIR}/FeederFuzz.cpp)
