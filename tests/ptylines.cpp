// Modem lines for pseudo-terminals, for the tool's tests (loaded with LD_PRELOAD). A pty has
// none, so TIOCMGET, TIOCMBIS, TIOCMBIC and TIOCMSET on one are answered here, with CTS wired to
// DTR as an adapter whose chip leaves the data pin alone wires them. Every change of DTR or RTS
// is appended to the file $TORNIVEL_PTYLINES_LOG as "DTR RTS\n" (each 0 or 1), so that a test
// sees the lines as the tool left them after it has ended, by a signal too.
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
using Ioctl = int (*)(int, unsigned long, ...);
Ioctl g_ioctl;
int g_log = -1;
volatile int g_lines; // TIOCM_DTR and TIOCM_RTS as the tool set them

__attribute__((constructor)) void start()
{
    g_ioctl = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    const char* path = getenv("TORNIVEL_PTYLINES_LOG");
    if (path) g_log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

bool isPtySlave(int fd)
{
    struct stat st;
    // Unix98 pty slaves: majors 136 to 143.
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

void logLines()
{
    if (g_log < 0) return;
    const int lines = g_lines;
    const char record[4] = {(lines & TIOCM_DTR) ? '1' : '0', ' ', (lines & TIOCM_RTS) ? '1' : '0', '\n'};
    [[maybe_unused]] const ssize_t n = write(g_log, record, sizeof record);
}
} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const int lines = TIOCM_DTR | TIOCM_RTS;
    if ((request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) &&
        isPtySlave(fd)) {
        int* bits = static_cast<int*>(arg);
        switch (request) {
        case TIOCMGET:
            *bits = g_lines | ((g_lines & TIOCM_DTR) ? TIOCM_CTS : 0);
            return 0;
        case TIOCMBIS:
            g_lines = g_lines | (*bits & lines);
            break;
        case TIOCMBIC:
            g_lines = g_lines & ~(*bits & lines);
            break;
        default:
            g_lines = *bits & lines;
            break;
        }
        logLines();
        return 0;
    }
    return g_ioctl(fd, request, arg);
}
