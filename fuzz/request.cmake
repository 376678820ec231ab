# The video server's request handling and output for one client, against a model.
mp4_fuzz(fuzz_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/RequestFuzz.cpp LIBS mp4server)
