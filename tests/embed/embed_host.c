/* embed_host: a plain C Xlib program that embeds players in its own window as a host
 * application does. It paints its window with the host pattern itself (on every
 * exposure), runs its own event loop and gives the library its turn there; the
 * embedding tests drive it one line at a time on its standard input:
 *   frames N            answers once every player has shown N more pictures and they
 *                       are on the X server
 *   move I X Y W H      moves and sizes player I in the window
 *   size I MODE         SetMovieSize(MODE) for player I
 *   quit                destroys the players and ends
 * Each answer is one line ("ok" or "error ..."); the first line says "ready ID" with the
 * window's id once its players play.
 * usage: embed_host WIDTH HEIGHT ADDRESS PORT X,Y,W,H... */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <poll.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mp4player/mp4player.h>

#include "tests/embed/HostPattern.h"

enum { kMaxPlayers = 8, kLoopWaitMs = 10 };

/* One embedded player and the pictures it has shown: counted on its worker, read on
 * the host's thread. */
struct embedded {
    mp4p_player* player;
    atomic_ulong shown;
};

static void on_picture(void* ctx, const uint8_t* bgra, int width, int height, int stride)
{
    struct embedded* e = ctx;
    (void)bgra;
    (void)width;
    (void)height;
    (void)stride;
    atomic_fetch_add_explicit(&e->shown, 1, memory_order_relaxed);
}

static unsigned long pictures_shown(struct embedded* e)
{
    return atomic_load_explicit(&e->shown, memory_order_relaxed);
}

struct host {
    Display* display;
    Window window;
    GC gc;
    XImage* paint; /* the host pattern over the whole window */
    struct embedded players[kMaxPlayers];
    int playerCount;
    /* a "frames" request waiting for its pictures: each player's count to reach */
    int waiting;
    unsigned long target[kMaxPlayers];
};

static void answer(const char* text)
{
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

/* The host's own painting: every exposed part of its window gets the pattern again. */
static void handle_x_events(struct host* h)
{
    while (XPending(h->display)) {
        XEvent e;
        XNextEvent(h->display, &e);
        if (e.type == Expose && e.xexpose.window == h->window)
            XPutImage(h->display, h->window, h->gc, h->paint, e.xexpose.x, e.xexpose.y, e.xexpose.x, e.xexpose.y,
                      (unsigned)e.xexpose.width, (unsigned)e.xexpose.height);
    }
}

/* Everything asked of the X server by the library and by this program is done, the
 * exposures this caused included. */
static void settle(struct host* h)
{
    mp4p_pump();
    mp4p_sync();
    XSync(h->display, False);
    handle_x_events(h);
    XSync(h->display, False);
}

static XImage* make_paint(Display* d, int width, int height)
{
    XImage* image;
    char* data = malloc((size_t)width * (size_t)height * 4);
    int x, y;
    if (!data)
        return NULL;
    image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, data, (unsigned)width, (unsigned)height,
                         32, 0);
    if (!image) {
        free(data);
        return NULL;
    }
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x)
            XPutPixel(image, x, y, HostPatternPixel(x, y));
    return image;
}

static int player_index(const struct host* h, int index) { return index >= 0 && index < h->playerCount; }

/* Runs one command line; 0 once "quit" came. */
static int command(struct host* h, const char* line)
{
    int n, i, x, y, w, height, mode;
    if (sscanf(line, "frames %d", &n) == 1 && n > 0) {
        for (i = 0; i < h->playerCount; ++i)
            h->target[i] = pictures_shown(&h->players[i]) + (unsigned long)n;
        h->waiting = 1;
    } else if (sscanf(line, "move %d %d %d %d %d", &i, &x, &y, &w, &height) == 5 && player_index(h, i)) {
        if (mp4p_move(h->players[i].player, x, y, w, height) != MP4P_OK) {
            answer("error move");
            return 1;
        }
        settle(h);
        answer("ok");
    } else if (sscanf(line, "size %d %d", &i, &mode) == 2 && player_index(h, i)) {
        mp4p_set_movie_size(h->players[i].player, mode);
        answer("ok");
    } else if (strncmp(line, "quit", 4) == 0) {
        return 0;
    } else {
        answer("error unknown command");
    }
    return 1;
}

static void check_frames(struct host* h)
{
    int i;
    if (!h->waiting)
        return;
    for (i = 0; i < h->playerCount; ++i)
        if (pictures_shown(&h->players[i]) < h->target[i])
            return;
    h->waiting = 0;
    settle(h);
    answer("ok");
}

static int run(struct host* h)
{
    char buffer[512];
    size_t held = 0;
    for (;;) {
        struct pollfd fds[2];
        char* end;
        fds[0].fd = ConnectionNumber(h->display);
        fds[0].events = POLLIN;
        fds[1].fd = STDIN_FILENO;
        fds[1].events = POLLIN;
        /* The host's loop: its own events, its input, and the library's turn. */
        if (poll(fds, 2, kLoopWaitMs) < 0 && errno != EINTR)
            return 1;
        handle_x_events(h);
        mp4p_pump();
        check_frames(h);
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = read(STDIN_FILENO, buffer + held, sizeof buffer - 1 - held);
            if (got <= 0)
                return 1; /* the test went away */
            held += (size_t)got;
            buffer[held] = '\0';
            while ((end = strchr(buffer, '\n')) != NULL) {
                *end = '\0';
                if (!command(h, buffer))
                    return 0;
                held -= (size_t)(end + 1 - buffer);
                memmove(buffer, end + 1, held + 1);
            }
            if (held == sizeof buffer - 1)
                held = 0; /* a line too long for any command */
        }
    }
}

int main(int argc, char** argv)
{
    struct host h;
    int width, height, port, i, status;
    XEvent e;
    memset(&h, 0, sizeof h);
    if (argc < 6) {
        fputs("usage: embed_host WIDTH HEIGHT ADDRESS PORT X,Y,W,H...\n", stderr);
        return 2;
    }
    width = atoi(argv[1]);
    height = atoi(argv[2]);
    port = atoi(argv[4]);
    h.display = XOpenDisplay(NULL);
    if (!h.display) {
        fputs("embed_host: no X display\n", stderr);
        return 1;
    }
    h.window =
        XCreateSimpleWindow(h.display, DefaultRootWindow(h.display), 0, 0, (unsigned)width, (unsigned)height, 0, 0, 0);
    h.gc = XCreateGC(h.display, h.window, 0, NULL);
    h.paint = make_paint(h.display, width, height);
    if (!h.paint)
        return 1;
    XSelectInput(h.display, h.window, ExposureMask);
    XMapWindow(h.display, h.window);
    do {
        XNextEvent(h.display, &e);
    } while (e.type != Expose);
    XPutImage(h.display, h.window, h.gc, h.paint, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
    XSync(h.display, False);

    if (mp4p_init("headless", "null") != MP4P_OK) {
        fputs("embed_host: no screen\n", stderr);
        return 1;
    }
    for (i = 5; i < argc && h.playerCount < kMaxPlayers; ++i) {
        int x, y, w, ph;
        struct embedded* slot = &h.players[h.playerCount];
        if (sscanf(argv[i], "%d,%d,%d,%d", &x, &y, &w, &ph) != 4)
            return 2;
        atomic_init(&slot->shown, 0);
        slot->player = mp4p_create((unsigned long)h.window, x, y, w, ph);
        if (!slot->player || mp4p_set_picture_callback(slot->player, on_picture, slot) != MP4P_OK ||
            mp4p_connect(slot->player, argv[3], port) != MP4P_OK) {
            fputs("embed_host: no player\n", stderr);
            return 1;
        }
        ++h.playerCount;
    }
    settle(&h);
    printf("ready %lu\n", (unsigned long)h.window);
    fflush(stdout);

    status = run(&h);
    for (i = 0; i < h.playerCount; ++i)
        mp4p_destroy(h.players[i].player);
    mp4p_shutdown();
    XDestroyImage(h.paint); /* frees the pixels too */
    XFreeGC(h.display, h.gc);
    XCloseDisplay(h.display);
    return status;
}
