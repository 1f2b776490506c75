// Included first when src/ is compiled with POSIX interfaces alone. LLVM's C++
// library on glibc uses one GNU call of its own in <condition_variable>; it is
// declared here so that only the program's own calls are put to the test.
#include <pthread.h>
#include <time.h>
extern "C" int pthread_cond_clockwait(pthread_cond_t *, pthread_mutex_t *, clockid_t,
                                      const struct timespec *);
