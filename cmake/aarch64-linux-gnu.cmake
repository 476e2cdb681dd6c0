# Cross build for 64-bit Arm Linux on a Debian machine of another architecture.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Compilers: Debian's aarch64-linux-gnu cross compilers (g++-aarch64-linux-gnu). Target
# libraries are the arm64 multiarch packages (libfoo-dev:arm64, in /usr/lib/aarch64-linux-gnu
# with their architecture-specific headers in /usr/include/aarch64-linux-gnu) and the cross
# C and C++ runtimes under /usr/aarch64-linux-gnu. Programs built for the target, the test
# programs among them, run through qemu-aarch64 (qemu-user), which CTest and GoogleTest's
# test discovery prefix to every command line.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross compilers search /usr/include but not the arm64 multiarch include directory;
# -idirafter puts it behind every other system directory, so it only supplies the
# architecture-specific headers of arm64 -dev packages.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")

# find_library and find_path look in the cross runtime and in the multiarch tree, where
# CMAKE_LIBRARY_ARCHITECTURE selects the aarch64-linux-gnu subdirectories; find_program
# finds the build machine's tools.
set(CMAKE_FIND_ROOT_PATH /usr/${CMAKE_LIBRARY_ARCHITECTURE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The build machine's own libraries and their architecture-specific headers must never be
# taken for the target's, also not through a hint such as a host pkg-config's libdir.
set(_zu_build_multiarch ${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu)
if(NOT _zu_build_multiarch STREQUAL CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_IGNORE_PATH
    /lib/${_zu_build_multiarch} /usr/lib/${_zu_build_multiarch}
    /usr/include/${_zu_build_multiarch})
endif()
unset(_zu_build_multiarch)

# pkg-config answers with the arm64 packages' .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
  "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")

# Target programs run in user-mode emulation. -L makes the cross runtime's Arm dynamic
# loader the one found at /lib. The C and C++ runtimes must come from beside that loader
# too: the arm64 multiarch packages bring their own libc.so.6 (of another Debian revision)
# into /lib/aarch64-linux-gnu and the loader's cache, and a loader that maps a libc other
# than its own hangs in the first thread creation. LD_LIBRARY_PATH puts the cross runtime
# first; multiarch libraries such as libnettle are still found where they are.
set(CMAKE_CROSSCOMPILING_EMULATOR
  "qemu-aarch64;-L;/usr/${CMAKE_LIBRARY_ARCHITECTURE};-E;LD_LIBRARY_PATH=/usr/${CMAKE_LIBRARY_ARCHITECTURE}/lib")
