// A shared library that loads but has no client entry.
extern "C" int zendrel_something_else() {
    return 1;
}
