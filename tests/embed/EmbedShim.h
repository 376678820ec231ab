/* The few C entry points the plain C Xlib host of the embedding tests calls: a
 * stand-in for the library's C interface, over Mp4Player::CreateInNativeWindow and
 * the screen's pump. Every call is made on the host's thread. */
#ifndef EMBED_SHIM_H
#define EMBED_SHIM_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct embed_player embed_player;

/* Opens the headless screen and the null sound output; 0 on success. */
int embed_init(void);
void embed_shutdown(void);
/* A player inside the host's X11 window `parent` at (x, y, width, height) in that
 * window; null on failure. */
embed_player* embed_create(unsigned long parent, int x, int y, int width, int height);
void embed_destroy(embed_player* player);
/* 1 when the player's threads were started. */
int embed_connect(embed_player* player, const char* address, int port);
/* 1 when the player's window was moved and sized. */
int embed_move(embed_player* player, int x, int y, int width, int height);
void embed_set_movie_size(embed_player* player, int mode);
/* Pictures the player has shown so far (any thread may have shown them). */
unsigned long embed_pictures_shown(const embed_player* player);
/* The host's turn for the library: window-system events, then changed windows shown. */
void embed_pump(void);
/* 1 once the X server has carried out everything the library asked of it. */
int embed_sync(void);

#ifdef __cplusplus
}
#endif

#endif
