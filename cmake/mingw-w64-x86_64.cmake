# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread
# model: std::thread needs it), against the libraries tools/win-deps.sh built:
#   cmake -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCORVANE_WIN_DEPS=$(tools/win-deps.sh)
# Test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(corvane_host x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${corvane_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${corvane_host}-g++-posix)
set(CMAKE_RC_COMPILER ${corvane_host}-windres)
# Named outright: CMake cannot tell the prefix from the "-posix" compiler names.
set(CMAKE_AR ${corvane_host}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${corvane_host}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${corvane_host}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${corvane_host}-objdump CACHE FILEPATH "")

set(CORVANE_WIN_DEPS "" CACHE PATH "Prefix of the cross-built libraries (tools/win-deps.sh prints it)")
# try_compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WIN_DEPS)
if(NOT CORVANE_WIN_DEPS OR NOT EXISTS "${CORVANE_WIN_DEPS}/.complete")
  message(FATAL_ERROR "CORVANE_WIN_DEPS must name the prefix that tools/win-deps.sh built (now: '${CORVANE_WIN_DEPS}')")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${corvane_host} ${CORVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The prefix's wx-config and pkg-config files, never the build machine's.
set(wxWidgets_CONFIG_EXECUTABLE ${CORVANE_WIN_DEPS}/bin/wx-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} ${CORVANE_WIN_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Everything static: no MinGW runtime DLL next to the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc")

find_program(CORVANE_WINE wine)
if(CORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_WINE})
endif()
