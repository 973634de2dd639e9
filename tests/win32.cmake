# The tests of the Windows build (cross-built with mingw-w64), run under Wine
# through CMAKE_CROSSCOMPILING_EMULATOR. The engine's tests that work on
# image files and in memory are built as they are; the tests that need
# Linux (loop devices, mounts, the file-system tools, the ext part) stay in
# the Linux build. Each program is one CTest test:
# Wine starts once per program, not once per case.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(vallora_test_support STATIC ${PROJECT_SOURCE_DIR}/fixtures/CTempDir.cpp)
target_include_directories(vallora_test_support PUBLIC ${PROJECT_SOURCE_DIR}/fixtures)
target_link_libraries(vallora_test_support PUBLIC vallora_engine)

# Wine keeps its Windows folder in the build tree (made on the first start),
# and its own messages out of the test logs.
set(VALLORA_WINE_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" "WINEDEBUG=-all")

# The folder is made once, before the tests start Wine side by side.
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
set_tests_properties(wine_prefix PROPERTIES ENVIRONMENT "${VALLORA_WINE_ENVIRONMENT}"
    FIXTURES_SETUP wine)

function(vallora_add_wine_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE vallora_engine vallora_test_support gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${VALLORA_WINE_ENVIRONMENT}"
        FIXTURES_REQUIRED wine)
endfunction()

vallora_add_wine_test(test_platform
    platform/ByteOrderTest.cpp
    platform/ByteViewTest.cpp
    platform/JobQueueTest.cpp
    platform/BootSectorProbeTest.cpp
    platform/win32/WinDiskQueryTest.cpp
    platform/win32/WinDeviceTest.cpp
    output/win32/RecoveredFileWinTest.cpp)
target_include_directories(test_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32)

vallora_add_wine_test(test_ntfs
    ntfs/CNtfsTestImage.cpp
    ntfs/NtfsVolumeTest.cpp
    ntfs/NtfsRecordsTest.cpp
    ntfs/NtfsAttributesTest.cpp
    ntfs/NtfsAccessTest.cpp
    ntfs/NtfsFragmentedTest.cpp)

vallora_add_wine_test(test_volume
    volume/CHandmadeFat32.cpp
    volume/Fat32VolumeAccessTest.cpp)

vallora_add_wine_test(test_scan
    carve/CarvingTest.cpp
    scan/ScannerTest.cpp
    scan/ProgressMeterTest.cpp)

# The thorough mode's pieces and bounds, on photos made in memory with the
# cross-built libjpeg.
vallora_add_wine_test(test_thorough
    ${PROJECT_SOURCE_DIR}/fixtures/CJpegMaker.cpp
    ${PROJECT_SOURCE_DIR}/fixtures/CTrailingDataMaker.cpp
    carve/ThoroughPartsTest.cpp
    carve/ThoroughBoundsTest.cpp
    carve/ThoroughTestCard.cpp)

# The resume file: its text, a sweep interrupted and taken up, and its
# storage in the folder through Win32.
vallora_add_wine_test(test_output
    ${PROJECT_SOURCE_DIR}/fixtures/CJpegMaker.cpp
    output/ResumeFileTest.cpp
    output/win32/ResumeFileWinTest.cpp)
target_compile_definitions(test_output PRIVATE
    VALLORA_RESUME_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus/resume_file")

vallora_add_wine_test(test_cli cli/CliOptionsTest.cpp cli/TerminalFrontEndTest.cpp)
target_link_libraries(test_cli PRIVATE vallora_cli)

# The desktop program's dialogs, driven through their control ids (with the
# program's resources linked in, for the dialog templates).
# Windows need a display: the test runs under Xvfb (xvfb-run), with a Wine
# folder of its own, whose Wine server and desktop know that display (the
# other tests' have none).
find_program(VALLORA_XVFB_RUN NAMES xvfb-run)
if(VALLORA_BUILD_WINAPP)
    add_executable(test_winapp
        ${PROJECT_SOURCE_DIR}/fixtures/CJpegMaker.cpp
        winapp/WinDialogsTest.cpp
        ${PROJECT_SOURCE_DIR}/winapp/vallora.rc)
    target_link_libraries(test_winapp PRIVATE vallora_winapp vallora_test_support gtest_main)
    # The dialogs put on the screen for tools/winapp-screenshots.sh.
    add_executable(vallora-win-screenshots WIN32 winapp/WinScreenshots.cpp
        ${PROJECT_SOURCE_DIR}/winapp/vallora.rc)
    target_link_libraries(vallora-win-screenshots PRIVATE vallora_winapp)
    target_link_options(vallora-win-screenshots PRIVATE -municode)
    if(VALLORA_XVFB_RUN AND CMAKE_CROSSCOMPILING_EMULATOR)
        add_test(NAME test_winapp
            COMMAND ${VALLORA_XVFB_RUN} -a ${CMAKE_CROSSCOMPILING_EMULATOR}
                $<TARGET_FILE:test_winapp>)
        set_tests_properties(test_winapp PROPERTIES
            ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-desktop;WINEDEBUG=-all")
    endif()
endif()

# The same images swept by the Linux build and by this one under Wine give
# the same files, byte for byte. VALLORA_LINUX_BUILD names a Linux build
# tree of this checkout (tools/test.sh passes its own).
set(VALLORA_LINUX_BUILD "" CACHE PATH "A Linux build of Vallora to compare the Windows program with")
if(VALLORA_LINUX_BUILD AND CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME windows_matches_linux
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/windows-matches-linux.sh ${VALLORA_LINUX_BUILD}
            $<TARGET_FILE:vallora-recover> ${CMAKE_CURRENT_BINARY_DIR}/windows-matches-linux)
    set_tests_properties(windows_matches_linux PROPERTIES
        ENVIRONMENT "${VALLORA_WINE_ENVIRONMENT};VALLORA_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}"
        FIXTURES_REQUIRED wine)
endif()
