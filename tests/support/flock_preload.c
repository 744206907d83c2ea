// Loaded with LD_PRELOAD into the served application by the tests of a data
// folder on a file system that keeps no locks (a network mount without a
// lock service): when VORLANE_TEST_FLOCK_ERRNO holds an error number, every
// flock() fails with it, as it does on such a file system; without the
// variable every call is passed on to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>

int flock(int fd, int operation) {
    const char* forced = getenv("VORLANE_TEST_FLOCK_ERRNO");
    if (forced != NULL && forced[0] != '\0') {
        errno = atoi(forced);
        return -1;
    }
    // The C library's flock (a data pointer from dlsym copied into a
    // function pointer, which ISO C does not convert directly).
    int (*real)(int, int) = NULL;
    void* found = dlsym(RTLD_NEXT, "flock");
    memcpy(&real, &found, sizeof real);
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, operation);
}
