#pragma once

// For a program that links the call media, in one of its files. The browser
// library makes a GL context as the application starts; the GL driver leaks a
// little and is unloaded before the leak check, so those leaks can be told
// apart (and suppressed) only when the leak check walks whole stacks.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}
#endif
