/* Preloaded into a program to make its Nth heap allocation after the start of main
 * fail, once, so that every allocation site can be tried on its failure path.
 *   MP4_FAIL_ALLOCATION=N   fail the Nth allocation counted from main (1-based); 0 or
 *                           unset counts only
 *   MP4_ALLOCATION_COUNT=F  at exit, write the number of allocations counted to file F
 *   MP4_ALLOCATION_TRACE=1  print the failing allocation's call stack to standard error,
 *                           one "failing-allocation-frame MODULE OFFSET" line a frame
 *                           (allocation_trace.sh turns them into functions and lines)
 *   MP4_UNCOUNTED_MODULE=S  a dlopen of a file whose name ends in S is not counted
 * Counting starts at main, so the C and C++ run times' own start-up is never failed:
 * those paths are not the program's. Nor are the start-up of a module a program loads
 * at its start instead of linking it, and of the libraries that module needs (some of
 * them end the process when an allocation fails there, as they would before main); the
 * program's answer to a dlopen that fails is tested by itself.
 * A program that knows the shim may also steer it from inside (see the functions at
 * the end): tests fail the allocations of one call, and a helper process forked from
 * the program under test takes itself out of the count. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static atomic_int g_armed;
static atomic_long g_count;
static long g_failAt;
/* Allocations g_failFrom..g_failTo (counted from main, inclusive) fail as well. */
static atomic_long g_failFrom;
static atomic_long g_failTo;
static const char* g_countFile;
static int g_trace;
static const char* g_uncountedModule;

/* Prints the calling stack as module-relative addresses, which addr2line can name
 * whatever address the module was loaded at. Uses no heap: it runs inside malloc. */
static void PrintStack(void)
{
    void* frames[48];
    const int count = backtrace(frames, 48);
    Dl_info self;
    if (!dladdr((void*)PrintStack, &self))
        self.dli_fbase = NULL;
    for (int i = 0; i < count; ++i) {
        Dl_info info;
        /* The shim's own frames (this function, malloc) say nothing. */
        if (!dladdr(frames[i], &info) || !info.dli_fname || info.dli_fbase == self.dli_fbase)
            continue;
        /* A return address is one past its call: step back into the call itself. */
        const unsigned long offset = (unsigned long)((char*)frames[i] - (char*)info.dli_fbase) - 1;
        char line[600];
        const int n = snprintf(line, sizeof line, "failing-allocation-frame %s 0x%lx\n", info.dli_fname, offset);
        if (n > 0 && n < (int)sizeof line && write(2, line, (size_t)n) != n)
            return;
    }
}

/* True for the one allocation that is to fail. */
static int ShouldFail(void)
{
    if (!atomic_load_explicit(&g_armed, memory_order_relaxed))
        return 0;
    const long n = atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed) + 1;
    const int inSpan = n >= atomic_load_explicit(&g_failFrom, memory_order_relaxed) &&
                       n <= atomic_load_explicit(&g_failTo, memory_order_relaxed);
    if (!inSpan && (g_failAt <= 0 || n != g_failAt))
        return 0;
    if (g_trace)
        PrintStack();
    return 1;
}

void* malloc(size_t size)
{
    if (ShouldFail()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    if (ShouldFail()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size)
{
    if (size != 0 && ShouldFail()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(old, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (ShouldFail())
        return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void* aligned_alloc(size_t alignment, size_t size)
{
    if (ShouldFail()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size)
{
    if (ShouldFail()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

static void WriteCount(void)
{
    if (!g_countFile)
        return;
    atomic_store(&g_armed, 0);
    char text[32];
    const int n = snprintf(text, sizeof text, "%ld\n", atomic_load(&g_count));
    const int fd = open(g_countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, text, (size_t)n) != n) {
        /* nothing to do: the sweep then sees no count */
    }
    close(fd);
}

typedef int (*MainFunction)(int, char**, char**);
static MainFunction g_realMain;

static int ArmedMain(int argc, char** argv, char** envp)
{
    const char* at = getenv("MP4_FAIL_ALLOCATION");
    g_failAt = at ? strtol(at, NULL, 10) : 0;
    g_countFile = getenv("MP4_ALLOCATION_COUNT");
    g_trace = getenv("MP4_ALLOCATION_TRACE") != NULL;
    g_uncountedModule = getenv("MP4_UNCOUNTED_MODULE");
    if (g_trace) {
        /* backtrace loads its unwinder on first use: do it before any failure */
        void* frame[1];
        backtrace(frame, 1);
    }
    atexit(WriteCount);
    atomic_store(&g_armed, 1);
    return g_realMain(argc, argv, envp);
}

typedef int (*StartMain)(MainFunction, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

int __libc_start_main(MainFunction mainFunction, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd)
{
    StartMain real = (StartMain)dlsym(RTLD_NEXT, "__libc_start_main");
    g_realMain = mainFunction;
    return real(ArmedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

typedef void* (*OpenFunction)(const char*, int);

/* True when `file` ends in MP4_UNCOUNTED_MODULE. */
static int Uncounted(const char* file)
{
    if (!g_uncountedModule || !*g_uncountedModule || !file)
        return 0;
    const size_t length = strlen(file), end = strlen(g_uncountedModule);
    return length >= end && strcmp(file + length - end, g_uncountedModule) == 0;
}

void* dlopen(const char* file, int mode)
{
    OpenFunction real = (OpenFunction)dlsym(RTLD_NEXT, "dlopen");
    if (!real)
        return NULL;
    if (!Uncounted(file))
        return real(file, mode);
    /* Loaded on the program's only thread, at its start: nothing else counts meanwhile. */
    const int armed = atomic_exchange(&g_armed, 0);
    void* handle = real(file, mode);
    atomic_store(&g_armed, armed);
    return handle;
}

/* --- steering from inside the program */

/* Allocations counted since main. */
long mp4_allocations_counted(void) { return atomic_load(&g_count); }

/* The next `skip` allocations (of any thread) succeed and the `count` after them fail;
 * 0, 0 ends such a span. */
void mp4_fail_allocations(long skip, long count)
{
    atomic_store(&g_failTo, 0);
    if (count <= 0) {
        atomic_store(&g_failFrom, 0);
        return;
    }
    const long first = atomic_load(&g_count) + skip + 1;
    atomic_store(&g_failFrom, first);
    atomic_store(&g_failTo, count > __LONG_MAX__ - first ? __LONG_MAX__ : first + count - 1);
}

/* This process no longer counts, fails or writes a count: for a helper forked from the
 * program, whose allocations are not the program's. */
void mp4_allocation_disarm(void)
{
    atomic_store(&g_armed, 0);
    g_countFile = NULL;
}
