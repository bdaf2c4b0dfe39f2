#pragma once

// Goes on with a coroutine that runs on an object only while the object lives: nothing after a
// co_await may touch an object destroyed while the coroutine waited. `self` is a QPointer taken
// before the await; the coroutine ends, with the optional result, when it no longer points to the
// object.
#define PRANE_CO_RETURN_UNLESS_ALIVE(self, ...)                                                              \
    do {                                                                                                     \
        if (!(self))                                                                                         \
            co_return __VA_ARGS__;                                                                           \
    } while (false)
