# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads), linked statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEXA_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix flavour: the -win32 one has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${VEXA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${VEXA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${VEXA_MINGW_TRIPLE}-windres)

# The libraries built by scripts/windows-deps; the try_compile runs see the same folder.
if(NOT VEXA_CROSS_PREFIX)
  get_filename_component(VEXA_CROSS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix" ABSOLUTE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXA_CROSS_PREFIX)

# Headers, libraries and CMake packages come from the cross prefix and the MinGW folder only,
# never from the host; programs (the generator, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH "${VEXA_CROSS_PREFIX}" /usr/${VEXA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cross prefix, on the first configure and on every re-run alike.
set(ENV{PKG_CONFIG_LIBDIR} "${VEXA_CROSS_PREFIX}/lib/pkgconfig:${VEXA_CROSS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Only system DLLs at run time: the C++ runtime, winpthread and the libraries are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)

# Programs of the build (the completion generator, the tests) run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
