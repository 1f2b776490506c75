// System calls restarted when a signal interrupts them.
#ifndef SITECARD_EINTR_H
#define SITECARD_EINTR_H

#include <cerrno>

// Calls `call` until it returns anything but -1 with errno EINTR.
template <class system_call> auto retry_on_eintr(system_call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

#endif
