// A WAV image to play from memory.

#include "fuzz_input.h"

#include "shell/sound_player.h"

using namespace zendrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WavSound sound;
    ParseWav(fuzz::bytesOf(data, size), &sound);
    return 0;
}
