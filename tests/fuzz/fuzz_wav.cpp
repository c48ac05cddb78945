// A WAV image to play from memory.

#include "fuzz_input.h"

#include "shell/sound_player.h"

using namespace zendrel;

ZENDREL_FUZZ_TARGET(wav) {
    WavSound sound;
    ParseWav(fuzz::bytesOf(data, size), &sound);
    return 0;
}
