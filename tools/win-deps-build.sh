#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from Debian's source packages, static, with
# MinGW-w64 (the posix thread model, which std::thread needs): zlib, libpng, wxWidgets 3.2 MSW,
# libcurl with Schannel, GoogleTest/GoogleMock, into the prefix given:
#
#   tools/win-deps-build.sh PREFIX
#
# Run through tools/win-deps.sh, which picks the prefix in its cache, holds the cache's lock
# and yields the prefix; what this script prints is for a person and goes to standard error.
# Toolchain and sources must be installed (`make windows` does that).
set -euo pipefail
exec 1>&2

[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
prefix=$1
cache=$(dirname "$prefix")
tools=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")

host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
say() { echo "win-deps: $*" >&2; }

start=$(date +%s)
work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Everything is configured for its final prefix and installed with DESTDIR into a staging
# copy of it, which later steps build against.
dest=$work/dest
stage=$dest$prefix
mkdir -p "$stage"/{include,lib/pkgconfig,bin}

launcher=
command -v ccache >/dev/null && launcher=ccache
export CC="${launcher:+$launcher }$host-gcc-posix"
export CXX="${launcher:+$launcher }$host-g++-posix"
export AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip RC=$host-windres WINDRES=$host-windres
export CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib"
export CFLAGS="-O2" CXXFLAGS="-O2"
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=$dest

# Sources: Debian's source packages of this release, unpacked with Debian's patches applied.
"$tools/add-deb-src.sh"
mkdir -p "$work/src"
cd "$work/src"
say "downloading the source packages"
# The candidate version first, then older ones: a mirror may lack the newest security upload.
for pkg in wxwidgets3.2 zlib libpng1.6 curl googletest; do
  got=
  for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -u | sort -r -V); do
    if apt-get source --download-only -qq "$pkg=$v" >"$work/apt.log" 2>&1; then got=$v; break; fi
    say "$pkg $v did not download, trying an older version"
  done
  [ -n "$got" ] || { cat "$work/apt.log" >&2; say "no source of $pkg downloads"; exit 1; }
  say "  $pkg $got"
  dpkg-source --no-check -x "$pkg"_"${got#*:}".dsc >/dev/null
done
srcdir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n1; }

log() { # runs a step with its output in a log; shows the log's end when it fails
  local name=$1; shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    say "$name failed (log above)"
    exit 1
  fi
}

# CMake-built libraries (zlib, GoogleTest) cross-compile with this toolchain file.
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host "$stage")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
cmake_launcher=()
[ -n "$launcher" ] && cmake_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

say "zlib"
cd "$(srcdir zlib)"
# Only the static library: the DLL's resource file does not build with the cross windres.
log zlib-configure cmake -S . -B build-msw -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    "${cmake_launcher[@]}" -DCMAKE_BUILD_TYPE=Release
log zlib cmake --build build-msw -j "$jobs" --target zlibstatic
cp zlib.h build-msw/zconf.h "$stage/include/"
cp build-msw/libzlibstatic.a "$stage/lib/libz.a"

say "libpng"
cd "$(srcdir libpng1.6)"
log libpng-autoreconf autoreconf -fi  # Debian's patches change Makefile.am
log libpng-configure ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static
log libpng make -j "$jobs" install DESTDIR="$dest"
# libpng16.a is the library; configure-based users look for -lpng.
[ -e "$stage/lib/libpng.a" ] || cp "$stage/lib/libpng16.a" "$stage/lib/libpng.a"

say "wxWidgets (the longest step)"
cd "$(srcdir wxwidgets3.2)"
mkdir -p build-msw && cd build-msw
log wx-configure ../configure --host=$host --prefix="$prefix" --disable-shared --with-msw \
    --with-libpng=sys --with-zlib=sys --without-libjpeg --without-libtiff --without-expat \
    --without-regex --without-opengl --disable-webview --disable-mediactrl --disable-stc \
    --disable-richtext --disable-ribbon --disable-propgrid --disable-aui --disable-xrc \
    --disable-html --disable-sound --disable-svg --disable-precomp-headers
log wx make -j "$jobs"
log wx-install make install DESTDIR="$dest"

say "libcurl (Schannel)"
cd "$(srcdir curl)"
# Debian's last two patches make the GnuTLS and NSS flavours of the tree (renaming the library);
# its rules take them off again for the plain build, and so does this.
for patch in 99_nss.patch 90_gnutls.patch; do
  log "curl-unpatch-$patch" patch -R -p1 -i "debian/patches/$patch"
done
log curl-autoreconf autoreconf -fi  # Debian's patches change configure.ac
# UNICODE: file names given to libcurl (the CA bundle) are UTF-8, opened with the wide API.
log curl-configure ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    CPPFLAGS="$CPPFLAGS -DUNICODE -D_UNICODE" \
    --with-schannel --with-zlib="$stage" --without-libpsl --without-brotli --without-zstd \
    --without-nghttp2 --without-libidn2 --without-librtmp --without-libssh2 --disable-ldap \
    --disable-ldaps --disable-dict --disable-file --disable-ftp --disable-gopher --disable-imap \
    --disable-mqtt --disable-pop3 --disable-rtsp --disable-smb --disable-smtp --disable-telnet \
    --disable-tftp --disable-manual --disable-docs
log curl make -j "$jobs" -C lib
log curl-install make -C lib install DESTDIR="$dest"
log curl-install-headers make -C include install DESTDIR="$dest"
log curl-install-pc make install-pkgconfigDATA DESTDIR="$dest"

say "GoogleTest"
cd "$(srcdir googletest)"
log gtest-configure cmake -S . -B build-msw -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    "${cmake_launcher[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_build_tests=OFF
log gtest cmake --build build-msw -j "$jobs"
log gtest-install env DESTDIR="$dest" cmake --install build-msw

# The prefix is only ever complete: staged, then moved in place.
cd "$cache"
touch "$stage/.complete"
find "$stage" -name '*.la' -delete
rm -rf "$prefix"
mv "$stage" "$prefix"
# Scripts and .pc files that picked up the staging folder from CPPFLAGS/LDFLAGS name the final one.
grep -rlIF "$stage" "$prefix/bin" "$prefix/lib" 2>/dev/null | while read -r f; do
  sed -i "s|$stage|$prefix|g" "$f"
done
say "built in $(( $(date +%s) - start )) s: $prefix"
