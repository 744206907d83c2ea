// Loaded with LD_PRELOAD into the served application by the tests of
// durable writes. Each finished call that syncs a file or renames one is
// passed on to the C library and, when VORLANE_SYNC_LOG names a file, noted
// there as one line, in the order the calls returned:
//
//   fsync<TAB><file>          fdatasync<TAB><file>
//   rename<TAB><from><TAB><to>  (also for renameat and renameat2)
//
// A synced descriptor is named by its /proc/self/fd link, so a folder synced
// through its own descriptor shows as that folder. Each line is built on the
// stack and appended with one write() to a file opened with O_APPEND: no
// stdio buffer to copy into a child, and lines of several threads and
// processes do not mix. Without the variable every call is only passed on.
//
// When VORLANE_SYNC_HOLD_IN names a folder and VORLANE_SYNC_HOLD_GATE
// another, a sync of a temporary file (a name starting ".vl-") directly in
// the first waits before it runs: it creates GATE/held and goes on once
// GATE/go exists (at most two minutes, a hang guard). A test thus acts at
// the point where a written file is about to be published.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kPathMax = 4096 };

typedef struct {
    char text[4 * kPathMax + 64];
    size_t size;
} Line;

static void add(Line* line, const char* text) {
    const size_t n = strnlen(text, kPathMax);
    if (line->size + n + 1 >= sizeof line->text) return;
    memcpy(line->text + line->size, text, n);
    line->size += n;
}

// The path of an open descriptor, or "?".
static void add_fd_path(Line* line, int fd) {
    char link[32] = "/proc/self/fd/";
    char digits[16];
    size_t n = 0;
    unsigned value = fd < 0 ? 0u : (unsigned)fd;
    do digits[n++] = (char)('0' + value % 10); while ((value /= 10) != 0);
    size_t at = strlen(link);
    while (n > 0) link[at++] = digits[--n];
    link[at] = '\0';
    char target[kPathMax];
    const ssize_t got = readlink(link, target, sizeof target - 1);
    if (got < 0) {
        add(line, "?");
        return;
    }
    target[got] = '\0';
    add(line, target);
}

// A path given relative to a folder descriptor, made whole where it can be.
static void add_at_path(Line* line, int dirfd, const char* path) {
    if (path[0] != '/' && dirfd != AT_FDCWD) {
        add_fd_path(line, dirfd);
        add(line, "/");
    }
    add(line, path);
}

// The log's path, or NULL when calls are only passed on.
static const char* log_path(void) {
    const char* log = getenv("VORLANE_SYNC_LOG");
    return log != NULL && log[0] != '\0' ? log : NULL;
}

static void finish(Line* line, const char* log) {
    line->text[line->size++] = '\n';
    const int saved = errno;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t written = write(fd, line->text, line->size);
        (void)written;
        close(fd);
    }
    errno = saved;
}

// GATE/NAME, or false when it does not fit.
static int gate_file(char* out, size_t size, const char* gate, const char* name) {
    const int n = snprintf(out, size, "%s/%s", gate, name);
    return n > 0 && (size_t)n < size;
}

// Waits as described above when `fd` is a temporary file in the held folder.
static void hold(int fd) {
    const char* folder = getenv("VORLANE_SYNC_HOLD_IN");
    const char* gate = getenv("VORLANE_SYNC_HOLD_GATE");
    if (folder == NULL || gate == NULL || folder[0] == '\0' || gate[0] == '\0') return;
    const int saved = errno;
    Line file = {.size = 0};
    add_fd_path(&file, fd);
    file.text[file.size] = '\0';
    const size_t length = strlen(folder);
    char held[kPathMax], go[kPathMax];
    if (strncmp(file.text, folder, length) == 0 && strncmp(file.text + length, "/.vl-", 5) == 0 &&
        strchr(file.text + length + 1, '/') == NULL && gate_file(held, sizeof held, gate, "held") &&
        gate_file(go, sizeof go, gate, "go")) {
        const int mark = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (mark >= 0) {
            ssize_t written = write(mark, file.text, file.size);
            (void)written;
            close(mark);
        }
        const struct timespec pause = {0, 10 * 1000 * 1000};
        for (int i = 0; i < 12000 && access(go, F_OK) != 0; ++i) nanosleep(&pause, NULL);
    }
    errno = saved;
}

static void note_fd(const char* call, int fd) {
    const char* log = log_path();
    if (log == NULL) return;
    Line line = {.size = 0};
    add(&line, call);
    add(&line, "\t");
    add_fd_path(&line, fd);
    finish(&line, log);
}

static void note_rename(int from_dir, const char* from, int to_dir, const char* to) {
    const char* log = log_path();
    if (log == NULL) return;
    Line line = {.size = 0};
    add(&line, "rename\t");
    add_at_path(&line, from_dir, from);
    add(&line, "\t");
    add_at_path(&line, to_dir, to);
    finish(&line, log);
}

// The C library's own function of that name (a data pointer from dlsym
// copied into a function pointer, which ISO C does not convert directly).
#define REAL(type, name)                              \
    type real = NULL;                                 \
    {                                                 \
        void* found = dlsym(RTLD_NEXT, name);         \
        memcpy(&real, &found, sizeof real);           \
    }                                                 \
    if (real == NULL) {                               \
        errno = ENOSYS;                               \
        return -1;                                    \
    }

typedef int (*FdCall)(int);
typedef int (*RenameCall)(const char*, const char*);
typedef int (*RenameAtCall)(int, const char*, int, const char*);
typedef int (*RenameAt2Call)(int, const char*, int, const char*, unsigned);

int fsync(int fd) {
    REAL(FdCall, "fsync");
    hold(fd);
    const int result = real(fd);
    if (result == 0) note_fd("fsync", fd);
    return result;
}

int fdatasync(int fd) {
    REAL(FdCall, "fdatasync");
    hold(fd);
    const int result = real(fd);
    if (result == 0) note_fd("fdatasync", fd);
    return result;
}

int rename(const char* from, const char* to) {
    REAL(RenameCall, "rename");
    const int result = real(from, to);
    if (result == 0) note_rename(AT_FDCWD, from, AT_FDCWD, to);
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    REAL(RenameAtCall, "renameat");
    const int result = real(from_dir, from, to_dir, to);
    if (result == 0) note_rename(from_dir, from, to_dir, to);
    return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    REAL(RenameAt2Call, "renameat2");
    const int result = real(from_dir, from, to_dir, to, flags);
    if (result == 0) note_rename(from_dir, from, to_dir, to);
    return result;
}
