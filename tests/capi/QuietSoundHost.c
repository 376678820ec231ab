/* The library's sound start on a machine without a sound device, as every host sees
 * it: mp4p_init with the automatic sound, twice in one process, writes at most one
 * line to stderr, that line says the sound is off, and mp4p_sound_on agrees. Run with
 * SDL_AUDIODRIVER=alsa and ALSA_CONFIG_PATH naming an empty configuration, so that ALSA
 * finds no device (and would print its complaints) on any machine. stderr is caught
 * in a file for the count; the verdict goes to stdout. */
#include <mp4player/mp4player.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int Fail(const char* what)
{
    printf("FAILED: %s\n", what);
    return 1;
}

int main(void)
{
    FILE* caught = tmpfile();
    if (!caught)
        return Fail("no temporary file");
    fflush(stderr);
    const int saved = dup(2);
    if (saved < 0 || dup2(fileno(caught), 2) < 0)
        return Fail("cannot catch stderr");

    int results[2];
    int soundOn[2];
    for (int round = 0; round < 2; ++round) {
        results[round] = mp4p_init("headless", "auto");
        soundOn[round] = mp4p_sound_on();
        mp4p_shutdown();
    }
    const int afterShutdown = mp4p_sound_on();

    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    rewind(caught);
    char lines[8][512];
    int count = 0;
    char line[512];
    while (fgets(line, sizeof line, caught)) {
        if (count < 8)
            strcpy(lines[count], line);
        ++count;
    }
    fclose(caught);
    for (int i = 0; i < count && i < 8; ++i)
        printf("stderr: %s", lines[i]);

    if (results[0] != MP4P_OK || results[1] != MP4P_OK)
        return Fail("mp4p_init with the automatic sound refused a machine without a sound device");
    if (soundOn[0] != 0 || soundOn[1] != 0)
        return Fail("mp4p_sound_on says a device plays where ALSA has none");
    if (afterShutdown != 0)
        return Fail("mp4p_sound_on says 1 after mp4p_shutdown");
    if (count != 1)
        return Fail("not exactly one line on stderr for two starts without a sound device");
    const char* said = strstr(lines[0], ": no sound device: sound off\n");
    if (!said || said == lines[0])
        return Fail("the line is not 'PROGRAM: no sound device: sound off'");
    printf("one line for two starts without a sound device, and the sound reported off\n");
    return 0;
}
