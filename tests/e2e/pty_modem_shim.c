/*
 * LD_PRELOAD shim for the end-to-end tests.
 *
 * libserialport reads and sets the modem-control lines when it opens a port,
 * and a pseudo-terminal refuses those requests with ENOTTY. Loaded into the
 * application under test, this shim answers TIOCMGET, TIOCMBIS, TIOCMBIC and
 * TIOCMSET itself when the descriptor is a pty slave, so that a pty can stand
 * in for a USB virtual serial port. Every other request, and every request on
 * any other descriptor, goes to the real ioctl unchanged.
 *
 * It also refuses opens of serial devices on request, as the system refuses
 * them to a user without permission (EACCES) or while another program has
 * claimed the port (EBUSY), which root, who runs these tests, never meets:
 * when CORVANE_E2E_OPEN_FAULTS names a file, each open() of a path under
 * /dev/tty (and __open_2(), the checked form libserialport calls) reads it,
 * and a line "<path> <EACCES|EBUSY|EIO>" in it makes the open of that path
 * fail with that error. The file may change while the program runs; a
 * missing or empty file refuses nothing.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

/* Lines a connected USB CDC device reports as present. */
#define SHIM_MODEM_LINES (TIOCM_DSR | TIOCM_CTS | TIOCM_CD | TIOCM_DTR | TIOCM_RTS)

/* Unix98 pty slaves have the character majors 136 to 143. */
static int is_pty_slave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    unsigned int maj = major(st.st_rdev);
    return maj >= 136 && maj <= 143;
}

static ioctl_fn real_ioctl(void)
{
    static ioctl_fn fn;
    ioctl_fn found = __atomic_load_n(&fn, __ATOMIC_ACQUIRE);
    if (!found) {
        found = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
        __atomic_store_n(&fn, found, __ATOMIC_RELEASE);
    }
    return found;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);

    switch (request) {
    case TIOCMGET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
        if (is_pty_slave(fd)) {
            if (request == TIOCMGET) {
                if (!arg) {
                    errno = EFAULT;
                    return -1;
                }
                *(int *)arg = SHIM_MODEM_LINES;
            }
            return 0;
        }
        break;
    default:
        break;
    }
    ioctl_fn fn = real_ioctl();
    if (!fn) {
        errno = ENOSYS;
        return -1;
    }
    return fn(fd, request, arg);
}

typedef int (*open_fn)(const char *, int, ...);

static open_fn real_open(void)
{
    static open_fn fn;
    open_fn found = __atomic_load_n(&fn, __ATOMIC_ACQUIRE);
    if (!found) {
        found = (open_fn)dlsym(RTLD_NEXT, "open");
        __atomic_store_n(&fn, found, __ATOMIC_RELEASE);
    }
    return found;
}

/* The error the fault file asks for on `path`, or 0. */
static int requested_fault(const char *path)
{
    const char *control = getenv("CORVANE_E2E_OPEN_FAULTS");
    if (!control || !*control || strncmp(path, "/dev/tty", 8) != 0)
        return 0;
    open_fn fn = real_open();
    int fd = fn ? fn(control, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return 0;
    char text[1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    size_t length = strlen(path);
    for (char *line = text; *line;) {
        char *end = strchr(line, '\n');
        if (end)
            *end = '\0';
        if (strncmp(line, path, length) == 0 && line[length] == ' ') {
            const char *name = line + length + 1;
            if (strcmp(name, "EACCES") == 0)
                return EACCES;
            if (strcmp(name, "EBUSY") == 0)
                return EBUSY;
            if (strcmp(name, "EIO") == 0)
                return EIO;
        }
        if (!end)
            break;
        line = end + 1;
    }
    return 0;
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int fault = requested_fault(path);
    if (fault) {
        errno = fault;
        return -1;
    }
    open_fn fn = real_open();
    if (!fn) {
        errno = ENOSYS;
        return -1;
    }
    return fn(path, flags, mode);
}

int __open_2(const char *path, int flags)
{
    return open(path, flags);
}
