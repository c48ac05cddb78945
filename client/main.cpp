// Entry of the client library, called by the engine once data/libapp.so is loaded.
#include "config.h"
