# The Windows installer: `cmake --build BUILD --target msi` writes BUILD/Pennadex-VERSION.msi with wixl (Debian's
# msitools), from cmake/Pennadex.wxs.in and what cmake/make-msi.sh lays out. tests/windows installs it under Wine.
find_program(PENNADEX_WIXL wixl)
find_program(PENNADEX_WIXL_HEAT wixl-heat)
if(PENNADEX_WIXL AND PENNADEX_WIXL_HEAT AND DEFINED PENNADEX_QT_ROOT)
    # An MSI version has three parts (the fourth is ignored by Windows when comparing).
    set(PENNADEX_MSI_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
    set(PENNADEX_ICON ${CMAKE_SOURCE_DIR}/app/icons/org.pennadex.Pennadex.ico)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/Pennadex.wxs.in ${CMAKE_BINARY_DIR}/msi/Pennadex.wxs @ONLY)
    set(PENNADEX_MSI ${CMAKE_BINARY_DIR}/Pennadex-${PROJECT_VERSION}.msi CACHE INTERNAL "")
    add_custom_command(OUTPUT ${PENNADEX_MSI}
        COMMAND ${CMAKE_SOURCE_DIR}/cmake/make-msi.sh ${CMAKE_BINARY_DIR}/msi/stage ${CMAKE_BINARY_DIR}/msi/Pennadex.wxs
            ${PENNADEX_ICON} ${PENNADEX_MSI} $<TARGET_FILE:pennadex> $<TARGET_FILE:pennadex-db> $<TARGET_FILE:pennadex-launcher>
            -- ${PENNADEX_QT_ROOT} -- ${PENNADEX_MINGW_DLLS}
        DEPENDS pennadex pennadex-db pennadex-launcher ${CMAKE_BINARY_DIR}/msi/Pennadex.wxs
            ${CMAKE_SOURCE_DIR}/cmake/make-msi.sh ${PENNADEX_ICON}
        VERBATIM)
    add_custom_target(msi DEPENDS ${PENNADEX_MSI})
endif()
