# Cross-building for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and its multiarch libraries (libpng-dev:arm64 and
# the others, in /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Programs run under qemu-user, which runs static aarch64 programs (a
# dynamic one hangs in thread creation under Debian 12's qemu-user).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# The C library and its start files of Debian's arm64 architecture (libc6-dev:arm64),
# the very version the amd64 build links, before the cross toolchain's own
# copy (libc6-dev-arm64-cross), which Debian updates less often.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B/usr/lib/aarch64-linux-gnu/ -L/usr/lib/aarch64-linux-gnu")
