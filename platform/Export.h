// Marks what libmp4player.so exports to C++ hosts; the rest of the library is built
// with hidden visibility. The platform classes and functions that a host needs to make
// the windows a player lives in carry it, as does Mp4Player.
#pragma once

#ifndef MP4PLAYER_API
#define MP4PLAYER_API __attribute__((visibility("default")))
#endif
