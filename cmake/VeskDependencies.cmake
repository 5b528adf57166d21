# Every third-party library comes from a Debian package (scripts/debian-packages.txt).
# Each one is exposed as an imported target so components name what they use.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(TBB REQUIRED)

pkg_check_modules(VESK_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(VESK_LMDB REQUIRED IMPORTED_TARGET lmdb)
pkg_check_modules(VESK_GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(VESK_NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(VESK_NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2)
pkg_check_modules(VESK_NGTCP2_CRYPTO REQUIRED IMPORTED_TARGET libngtcp2_crypto_gnutls)
pkg_check_modules(VESK_RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(VESK_ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(VESK_TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(VESK_IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(VESK_ZLIB REQUIRED IMPORTED_TARGET zlib)
# libcurl on GnuTLS (libcurl4-gnutls-dev): the updater's HTTPS, with the
# process's one TLS library underneath.
pkg_check_modules(VESK_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(VESK_GMP REQUIRED IMPORTED_TARGET gmp)
# fontconfig lists the installed fonts and finds fallback fonts for the
# system-font stand-in of oslayer (libfontconfig-dev).
pkg_check_modules(VESK_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

add_library(dep::zstd ALIAS PkgConfig::VESK_ZSTD)
add_library(dep::lmdb ALIAS PkgConfig::VESK_LMDB)
add_library(dep::gnutls ALIAS PkgConfig::VESK_GNUTLS)
add_library(dep::nghttp2 ALIAS PkgConfig::VESK_NGHTTP2)
add_library(dep::ngtcp2 ALIAS PkgConfig::VESK_NGTCP2)
add_library(dep::ngtcp2_crypto_gnutls ALIAS PkgConfig::VESK_NGTCP2_CRYPTO)
add_library(dep::re2 ALIAS PkgConfig::VESK_RE2)
add_library(dep::isal ALIAS PkgConfig::VESK_ISAL)
add_library(dep::idn2 ALIAS PkgConfig::VESK_IDN2)
add_library(dep::zlib ALIAS PkgConfig::VESK_ZLIB)
add_library(dep::curl ALIAS PkgConfig::VESK_CURL)
add_library(dep::gmp ALIAS PkgConfig::VESK_GMP)
add_library(dep::fontconfig ALIAS PkgConfig::VESK_FONTCONFIG)

# libpng decodes the cached avatar pictures in vesk-client; elsewhere it is a
# test oracle and benchmark peer only (the UI's images go through welmo-text's
# own decoder).
pkg_check_modules(VESK_PNG REQUIRED IMPORTED_TARGET libpng)
add_library(dep::png ALIAS PkgConfig::VESK_PNG)

# HarfBuzz is the OpenType layout tests' oracle and the shaping benchmark's
# peer only; product code never links it.
if(VESK_TESTS OR VESK_BENCH)
  pkg_check_modules(VESK_HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
  add_library(dep::harfbuzz ALIAS PkgConfig::VESK_HARFBUZZ)
endif()

# libwebp decodes the artist screens' lossy WebP previews (its demuxer the
# first frame of an animation); the UI's own images go through welmo-text's
# decoder, whose tests and benchmark use libwebp as their encoder and oracle.
pkg_check_modules(VESK_WEBP REQUIRED IMPORTED_TARGET libwebp)
add_library(dep::webp ALIAS PkgConfig::VESK_WEBP)
pkg_check_modules(VESK_WEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)
add_library(dep::webpdemux ALIAS PkgConfig::VESK_WEBPDEMUX)

# libwebpmux writes the preview tests' animated WebP fixtures only.
if(VESK_TESTS)
  pkg_check_modules(VESK_WEBPMUX REQUIRED IMPORTED_TARGET libwebpmux)
  add_library(dep::webpmux ALIAS PkgConfig::VESK_WEBPMUX)
endif()

# libjpeg-turbo decodes the artist screens' JPEG previews.
pkg_check_modules(VESK_JPEG REQUIRED IMPORTED_TARGET libjpeg)
add_library(dep::jpeg ALIAS PkgConfig::VESK_JPEG)

# OpenEXR reads the artist screens' OpenEXR previews.
pkg_check_modules(VESK_OPENEXR REQUIRED IMPORTED_TARGET OpenEXR)
add_library(dep::openexr ALIAS PkgConfig::VESK_OPENEXR)

# giflib writes the GIF tests' fixtures and is their decoder oracle and the
# GIF benchmark's peer only; product code never links it.
if(VESK_TESTS OR VESK_BENCH)
  pkg_check_modules(VESK_GIF REQUIRED IMPORTED_TARGET libgif)
  add_library(dep::gif ALIAS PkgConfig::VESK_GIF)
endif()

# FreeType is the font face and rasteriser tests' oracle and the
# rasterisation benchmark's peer only; product code never links it.
if(VESK_TESTS OR VESK_BENCH)
  pkg_check_modules(VESK_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  add_library(dep::freetype ALIAS PkgConfig::VESK_FREETYPE)
endif()

# CLI11 (header-only) parses the client program's command line.
find_package(CLI11 CONFIG REQUIRED)
add_library(dep::cli11 ALIAS CLI11::CLI11)

# toml++ is used header-only so no translation unit depends on the shared
# library's ABI; one TU per component that reads TOML defines the implementation.
add_library(dep_tomlplusplus INTERFACE)
target_include_directories(dep_tomlplusplus SYSTEM INTERFACE ${VESK_TOMLPP_INCLUDE_DIRS})
add_library(dep::tomlplusplus ALIAS dep_tomlplusplus)

# Standalone Asio (header-only) with C++20 coroutines.
find_path(VESK_ASIO_INCLUDE asio.hpp REQUIRED)
add_library(dep_asio INTERFACE)
target_include_directories(dep_asio SYSTEM INTERFACE ${VESK_ASIO_INCLUDE})
# Asio 1.22 recognises coroutine support only on g++; clang (the fuzz build)
# has it too, so say so explicitly.
# Each worker keeps up to 16 freed blocks per kind (coroutine frames, posted
# handlers) for reuse instead of asio's 2: one call nests several frames and
# a strand hop or two, so with 2 most of them went back to malloc. Every
# target gets the same value through this library: it sizes a member of
# asio's per-thread state.
target_compile_definitions(dep_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                           ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1
                           ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)
target_link_libraries(dep_asio INTERFACE Threads::Threads)
add_library(dep::asio ALIAS dep_asio)

if(VESK_TESTS)
  find_package(GTest REQUIRED)
endif()

# grpc++ serves the service clients' tests and benchmarks only (the test
# server and the reference client); product code never links it.
if(VESK_TESTS OR VESK_BENCH)
  find_package(Protobuf REQUIRED)
  # grpc's own CMake package, not pkg-config: resolving grpc++'s pkg-config
  # tree (every abseil module) took about 20 s of each configure.
  find_package(gRPC CONFIG REQUIRED)
  add_library(dep::grpcpp ALIAS gRPC::grpc++)
  find_program(VESK_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
endif()

# FriBidi: the bidi tests' oracle and the bidi benchmark's peer, never linked
# into the product.
if(VESK_TESTS OR VESK_BENCH)
  pkg_check_modules(VESK_FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
  add_library(dep::fribidi ALIAS PkgConfig::VESK_FRIBIDI)
endif()

# cairo (with pixman) draws the rasteriser's oracle images in tests and is the
# rasteriser benchmark's peer; product code never links either.
if(VESK_TESTS OR VESK_BENCH)
  pkg_check_modules(VESK_CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_library(dep::cairo ALIAS PkgConfig::VESK_CAIRO)
endif()

# pixman: the benchmark peer of the read-back channel swap and of the
# rasteriser's row kernels, never linked into the product.
if(VESK_BENCH)
  pkg_check_modules(VESK_PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
  add_library(dep::pixman ALIAS PkgConfig::VESK_PIXMAN)
endif()

# Dear ImGui: the frame-build benchmark's peer, never linked into the product.
if(VESK_BENCH)
  pkg_check_modules(VESK_IMGUI REQUIRED IMPORTED_TARGET imgui)
  add_library(dep::imgui ALIAS PkgConfig::VESK_IMGUI)
endif()

# X11: the window layer's back end on a real X server (oslayer-x11), and
# XTest for its input tests.
pkg_check_modules(VESK_X11 REQUIRED IMPORTED_TARGET x11)
add_library(dep::x11 ALIAS PkgConfig::VESK_X11)
pkg_check_modules(VESK_X11_XCB REQUIRED IMPORTED_TARGET x11-xcb)
add_library(dep::x11_xcb ALIAS PkgConfig::VESK_X11_XCB)
pkg_check_modules(VESK_XEXT REQUIRED IMPORTED_TARGET xext)
add_library(dep::xext ALIAS PkgConfig::VESK_XEXT)
pkg_check_modules(VESK_XRANDR REQUIRED IMPORTED_TARGET xrandr)
add_library(dep::xrandr ALIAS PkgConfig::VESK_XRANDR)
pkg_check_modules(VESK_XCURSOR REQUIRED IMPORTED_TARGET xcursor)
add_library(dep::xcursor ALIAS PkgConfig::VESK_XCURSOR)
pkg_check_modules(VESK_XFIXES REQUIRED IMPORTED_TARGET xfixes)
add_library(dep::xfixes ALIAS PkgConfig::VESK_XFIXES)
pkg_check_modules(VESK_XRENDER REQUIRED IMPORTED_TARGET xrender)
add_library(dep::xrender ALIAS PkgConfig::VESK_XRENDER)
pkg_check_modules(VESK_XI REQUIRED IMPORTED_TARGET xi)
add_library(dep::xi ALIAS PkgConfig::VESK_XI)
pkg_check_modules(VESK_XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
add_library(dep::xkbcommon ALIAS PkgConfig::VESK_XKBCOMMON)
pkg_check_modules(VESK_XKBCOMMON_X11 REQUIRED IMPORTED_TARGET xkbcommon-x11)
add_library(dep::xkbcommon_x11 ALIAS PkgConfig::VESK_XKBCOMMON_X11)
if(VESK_TESTS OR VESK_BENCH)
  pkg_check_modules(VESK_XTST REQUIRED IMPORTED_TARGET xtst)
  add_library(dep::xtst ALIAS PkgConfig::VESK_XTST)
endif()
