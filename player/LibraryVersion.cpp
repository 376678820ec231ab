// Version string of libmp4player.so, so a host can tell which build it loaded.
extern "C" __attribute__((visibility("default"))) const char* Mp4PlayerLibraryVersion() { return "mp4player 0.1"; }
