/* Counts a process's heap allocations, for bench/http.sh. Preloaded (LD_PRELOAD) into
 * the server; on SIGUSR1 it writes "allocations frees" to the file named by
 * ALLOC_COUNTER_FILE, so that a benchmark can read the counts before and after a run
 * of requests. Forwards to glibc's own allocator entry points, which need no lookup
 * (dlsym itself may allocate). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* ptr, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* ptr);

static atomic_ulong allocations, frees;

static void counted(void* p) {
    if (p) atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
}

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    counted(p);
    return p;
}

void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    counted(p);
    return p;
}

void* realloc(void* ptr, size_t size) {
    void* p = __libc_realloc(ptr, size);
    counted(p);
    return p;
}

void free(void* ptr) {
    if (ptr) atomic_fetch_add_explicit(&frees, 1, memory_order_relaxed);
    __libc_free(ptr);
}

void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    counted(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (!p) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

/* Signal-safe: digits by hand, write(2) only. */
static char* put_number(char* at, unsigned long n) {
    char digits[24];
    int len = 0;
    do digits[len++] = (char)('0' + n % 10), n /= 10;
    while (n);
    while (len) *at++ = digits[--len];
    return at;
}

static void report(int sig) {
    (void)sig;
    const char* path = getenv("ALLOC_COUNTER_FILE");
    if (!path) return;
    char line[64];
    char* at = put_number(line, atomic_load(&allocations));
    *at++ = ' ';
    at = put_number(at, atomic_load(&frees));
    *at++ = '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, (size_t)(at - line));
    (void)ignored;
    close(fd);
}

__attribute__((constructor)) static void install(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = report;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, 0);
}
