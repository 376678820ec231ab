# The clip export's coded-picture cut and a copy export of arbitrary recordings.
mp4_fuzz(fuzz_export SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportFuzz.cpp LIBS test_support)
