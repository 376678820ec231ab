# The timeline's picture scan, whole and in pieces across a file join, held to itself.
mp4_fuzz(fuzz_timeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineFuzz.cpp)
