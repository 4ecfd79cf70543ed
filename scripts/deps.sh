# Installs the Debian packages given as arguments when any of them is missing: with apt-get as
# root, through sudo otherwise. Sourced by the build scripts.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || { echo "Please install as root: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    # The package manager's output goes to a log, shown only when a step fails: one line a step.
    local log
    log=$(mktemp /tmp/tornivel-apt.XXXXXX.log)
    echo "Installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
    echo "  updating the package lists" >&2
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >>"$log" 2>&1; then
        cat "$log" >&2
        echo "apt-get update failed (the log above: $log)" >&2
        return 1
    fi
    echo "  installing (the log: $log)" >&2
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >>"$log" 2>&1; then
        cat "$log" >&2
        echo "apt-get install failed (the log above: $log)" >&2
        return 1
    fi
    rm -f "$log"
    echo "  done" >&2
}

# What the build needs.
BUILD_PACKAGES=(g++ cmake make pkg-config qt6-base-dev libgl-dev libudev-dev libftdi1-dev libgtest-dev libgmock-dev
                fonts-liberation)
# What the tests add: the cross compiler that checks the Windows sources, the formatter, and
# Debian's package checker, gputils (gpdasm checks the disassembler), sigrok-cli (reads the
# wire trace back), a FAT file system through FUSE for the saves on one, and Qt's translation
# tools (lupdate, lrelease) for the window's translation test.
TEST_PACKAGES=(g++-mingw-w64-i686 clang-format git util-linux dpkg-dev file lintian gputils sigrok-cli dosfstools
               fusefat qt6-l10n-tools)
# The fuzz targets: clang with its libFuzzer runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# The Windows build and its tests under wine: the MinGW-w64 cross compilers, GoogleTest's
# sources, wine for 64-bit and (from the i386 architecture) 32-bit programs, python3 for the test
# that maps COM1 to a pseudo-terminal, the fonts the window's tests measure in and lrelease for
# their translation.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest cmake make wine wine64
                  wine32:i386 util-linux python3 fonts-liberation qt6-l10n-tools)
# Qt cross-built for i686 Windows: the compiler, Qt's host tools, and dpkg-source for its source.
QT_WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix cmake ninja-build qt6-base-dev qt6-base-dev-tools dpkg-dev
                     util-linux)
# The Windows zip and installer.
PACKAGE_WINDOWS_PACKAGES=(nsis zip)

# Adds the i386 architecture for wine32 when it is missing.
ensure_i386() {
    dpkg --print-foreign-architectures | grep -qx i386 && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Adding the i386 architecture (for wine's 32-bit programs)" >&2
    "${sudo[@]}" dpkg --add-architecture i386
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
}

# Whether this machine runs 32-bit x86 programs: some kernels are built without them (or with
# them turned off), and wine's 32-bit loader then fails with "Exec format error". Returns 0 when
# it does; otherwise prints the reason, a few words, and returns 1. TORNIVEL_NO_32BIT=1 takes the
# "no 32-bit" path on any machine, so that both paths can be tried. The answer is kept in
# TORNIVEL_RUNS_32BIT (yes, or the reason) for the scripts and tests started from here.
runs_32bit() {
    if [ -z "${TORNIVEL_RUNS_32BIT:-}" ]; then
        local out
        if [ -n "${TORNIVEL_NO_32BIT:-}" ] && [ "${TORNIVEL_NO_32BIT}" != 0 ]; then
            TORNIVEL_RUNS_32BIT="turned off by TORNIVEL_NO_32BIT"
        elif [ ! -x /usr/lib/wine/wine ]; then
            TORNIVEL_RUNS_32BIT="wine's 32-bit loader (wine32:i386) is not installed"
        # Through bash, which names a binary it cannot start (execvp, as in timeout, would hand
        # it to sh as a script instead).
        elif out=$(timeout 60 bash -c 'exec /usr/lib/wine/wine --version' 2>&1 </dev/null); then
            TORNIVEL_RUNS_32BIT=yes
        else
            # "bash: line 1: /usr/lib/wine/wine: cannot execute binary file: Exec format error"
            out=${out%%$'\n'*}
            TORNIVEL_RUNS_32BIT="the kernel cannot start wine's 32-bit loader: ${out##*: }"
        fi
        export TORNIVEL_RUNS_32BIT
    fi
    [ "$TORNIVEL_RUNS_32BIT" = yes ] && return 0
    echo "$TORNIVEL_RUNS_32BIT"
    return 1
}
