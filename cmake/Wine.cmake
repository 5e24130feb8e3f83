# Running the Windows build here: wine-run.sh in the build tree, with Qt's DLLs and plugins and the MinGW runtime.
find_path(PENNADEX_QT_BIN Qt6Core.dll PATHS ${CMAKE_PREFIX_PATH} PATH_SUFFIXES bin NO_DEFAULT_PATH REQUIRED)
get_filename_component(PENNADEX_QT_ROOT ${PENNADEX_QT_BIN} DIRECTORY)
# The compiler's own runtime: libstdc++, libgcc_s (the compiler's folder) and winpthread (the MinGW libraries').
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE PENNADEX_MINGW_STDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE PENNADEX_MINGW_PTHREAD OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(PENNADEX_MINGW_RUNTIME ${PENNADEX_MINGW_STDCXX} DIRECTORY)
get_filename_component(PENNADEX_MINGW_PTHREAD_DIR ${PENNADEX_MINGW_PTHREAD} DIRECTORY)
set(PENNADEX_MINGW_DLLS ${PENNADEX_MINGW_STDCXX} ${PENNADEX_MINGW_RUNTIME}/libgcc_s_seh-1.dll ${PENNADEX_MINGW_PTHREAD}
    CACHE INTERNAL "")
foreach(dll ${PENNADEX_MINGW_DLLS})
    if(NOT EXISTS ${dll})
        message(FATAL_ERROR "The MinGW runtime library ${dll} is missing")
    endif()
endforeach()

# Wine shows the host's root as drive Z:.
function(pennadex_wine_path out)
    set(paths)
    foreach(p ${ARGN})
        string(REPLACE "/" "\\" p "Z:${p}")
        list(APPEND paths ${p})
    endforeach()
    string(REPLACE ";" "\\;" paths "${paths}")
    set(${out} "${paths}" PARENT_SCOPE)
endfunction()
pennadex_wine_path(PENNADEX_WINE_PATH ${PENNADEX_QT_BIN} ${PENNADEX_MINGW_RUNTIME} ${PENNADEX_MINGW_PTHREAD_DIR})
string(REPLACE "\\;" ";" PENNADEX_WINE_PATH "${PENNADEX_WINE_PATH}")
pennadex_wine_path(PENNADEX_WINE_PLUGINS ${PENNADEX_QT_ROOT}/plugins)
set(PENNADEX_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_SOURCE_DIR}/tests/windows/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
