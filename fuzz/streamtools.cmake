# The stream tools' parsers (block timing, VOL reading, server requests) on arbitrary bytes.
mp4_fuzz(fuzz_streamtools ${CMAKE_CURRENT_LIST_DIR}/StreamToolsFuzz.cpp)
target_link_libraries(fuzz_streamtools PRIVATE mp4server)
