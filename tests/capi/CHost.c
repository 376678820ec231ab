/* A host written in C, built from the installed header alone: it plays a recording
 * headless through the picture callback and succeeds once 25 pictures of the right
 * size and some position events came. Usage: CHost RECORDING */
#define _POSIX_C_SOURCE 200809L /* clock_gettime under strict C11 */

#include <mp4player/mp4player.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

enum { kWanted = 25 };

struct Seen {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int pictures;
    int wrongSize;
    int positions;
};

static void OnPicture(void* ctx, const uint8_t* bgra, int width, int height, int stride)
{
    struct Seen* seen = ctx;
    pthread_mutex_lock(&seen->lock);
    if (!bgra || width != MP4P_PICTURE_WIDTH || height != MP4P_PICTURE_HEIGHT || stride != width * 4)
        ++seen->wrongSize;
    ++seen->pictures;
    pthread_cond_broadcast(&seen->changed);
    pthread_mutex_unlock(&seen->lock);
}

static void OnEvent(void* ctx, int event, long value)
{
    struct Seen* seen = ctx;
    (void)value;
    pthread_mutex_lock(&seen->lock);
    if (event == MP4P_EVENT_POSITION)
        ++seen->positions;
    pthread_mutex_unlock(&seen->lock);
}

int main(int argc, char** argv)
{
    struct Seen seen;
    struct timespec until;
    mp4p_player* player;
    int pictures, wrongSize, positions;

    if (argc != 2) {
        fprintf(stderr, "usage: %s RECORDING\n", argv[0]);
        return 2;
    }
    memset(&seen, 0, sizeof seen);
    pthread_mutex_init(&seen.lock, NULL);
    pthread_cond_init(&seen.changed, NULL);

    if (mp4p_init("headless", "null") != MP4P_OK)
        return 1;
    player = mp4p_create(0, 0, 0, MP4P_PICTURE_WIDTH, MP4P_PICTURE_HEIGHT);
    if (!player || mp4p_set_picture_callback(player, OnPicture, &seen) != MP4P_OK ||
        mp4p_set_event_callback(player, OnEvent, &seen) != MP4P_OK)
        return 1;
    if (mp4p_load_file(player, argv[1]) == 0) {
        fprintf(stderr, "cannot play %s\n", argv[1]);
        return 1;
    }

    /* Waits for the pictures; the time limit only guards against a hang. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 30;
    pthread_mutex_lock(&seen.lock);
    while (seen.pictures < kWanted && pthread_cond_timedwait(&seen.changed, &seen.lock, &until) == 0)
        ;
    pthread_mutex_unlock(&seen.lock);

    mp4p_stop(player);
    mp4p_destroy(player);
    mp4p_shutdown();
    pictures = seen.pictures;
    wrongSize = seen.wrongSize;
    positions = seen.positions;
    printf("mp4player %s: %d pictures, %d position events\n", mp4p_version(), pictures, positions);
    return pictures >= kWanted && wrongSize == 0 && positions > 0 ? 0 : 1;
}
