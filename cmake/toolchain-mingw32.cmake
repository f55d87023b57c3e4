# 32-bit Windows (the mingw32 preset).
set(TTMX_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
