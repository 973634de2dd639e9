# The libraries the Windows program links beside the Win32 API (libjpeg,
# libexif, libxml2, libext2fs with com_err), cross-built from Debian's source packages by
# tools/build-windows-libs.sh into the build tree when the build is
# configured; built once for each version (the script keeps what it built).
# Their pkg-config files are the only ones the build then finds.
set(vallora_windows_libs ${CMAKE_BINARY_DIR}/windows-libs)
message(STATUS "Windows libraries: cross-building into ${vallora_windows_libs} when not built yet")
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/build-windows-libs.sh ${vallora_windows_libs}
    RESULT_VARIABLE windows_libs_result)
if(NOT windows_libs_result EQUAL 0)
    message(FATAL_ERROR "tools/build-windows-libs.sh failed; -DVALLORA_BUILD_WINDOWS_LIBS=OFF builds without them")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${vallora_windows_libs})
set(ENV{PKG_CONFIG_LIBDIR} ${vallora_windows_libs}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
