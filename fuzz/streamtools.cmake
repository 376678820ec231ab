# The stream tools' parsers (block timing, VOL reading, server requests) on arbitrary bytes.
mp4_fuzz(fuzz_streamtools SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamToolsFuzz.cpp LIBS mp4server)
