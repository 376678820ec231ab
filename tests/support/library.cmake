# test_support: what tests, benchmarks and fuzz targets share (waits, scratch folders,
# streams in memory, the encoded test pattern, speech decoding, loopback listeners, the
# headless devices). No GoogleTest in it, so that the benchmarks and fuzz targets may
# link it; read by whichever of tests/, bench/ and fuzz/ comes first.
# test_support_base is the part that needs none of the project's libraries, for tests
# that link the shared library alone.
add_library(test_support_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ScratchFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaitFor.cpp
)
target_include_directories(test_support_base PUBLIC ${PROJECT_SOURCE_DIR})
mp4_warnings(test_support_base)

add_library(test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/HeadlessDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemorySink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PatternStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpeechDecoding.cpp
)
target_link_libraries(test_support PUBLIC test_support_base streamgen)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
mp4_warnings(test_support)
