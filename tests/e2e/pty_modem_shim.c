/*
 * LD_PRELOAD shim for the end-to-end tests.
 *
 * libserialport reads and sets the modem-control lines when it opens a port,
 * and a pseudo-terminal refuses those requests with ENOTTY. Loaded into the
 * application under test, this shim answers TIOCMGET, TIOCMBIS, TIOCMBIC and
 * TIOCMSET itself when the descriptor is a pty slave, so that a pty can stand
 * in for a USB virtual serial port. Every other request, and every request on
 * any other descriptor, goes to the real ioctl unchanged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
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
