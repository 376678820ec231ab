// The C interface's listing of a camera's folder: each recording with its times and
// size, from the names and the file system alone.
#include "mp4player/mp4player.h"
#include "recordings/FolderListing.h"

#include <cerrno>
#include <climits>
#include <new>
#include <vector>

extern "C" int mp4p_list_recordings(const char* directory, mp4p_recording_callback callback, void* ctx)
{
    if (!directory)
        return MP4P_ERR_ARGUMENT;
    try {
        std::vector<recordings::Recording> list;
        const int error = recordings::ListRecordings(directory, &list);
        if (error == ENOMEM)
            return MP4P_ERR_NO_MEMORY;
        if (error != 0)
            return MP4P_ERR_ARGUMENT;
        if (callback) {
            for (const recordings::Recording& r : list) {
                try {
                    callback(ctx, r.path.c_str(), r.startMs, r.endMs, r.bytes);
                } catch (...) {
                    // A host's C++ callback that throws must not unwind through the library.
                }
            }
        }
        return list.size() > INT_MAX ? INT_MAX : static_cast<int>(list.size());
    } catch (const std::bad_alloc&) {
        return MP4P_ERR_NO_MEMORY;
    } catch (...) {
        return MP4P_ERR_FAILED;
    }
}
