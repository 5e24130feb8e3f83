# The Debian package: `cpack -G DEB` in a build tree packs what `cmake --install` lays out, under /usr.
set(CPACK_PACKAGE_NAME pennadex)
# All four parts of the version, as the program reports it.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pennadex authors")
set(CPACK_PACKAGE_CONTACT "The Pennadex authors" CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small address book on a Paradox table")
set(CPACK_PACKAGE_DESCRIPTION
    "Pennadex keeps contacts (first name, surname, phones, e-mail and notes) in one Paradox table. A search bar finds \
the contacts whose first name, surname, phone, mobile phone or notes begin with the text typed; a list shows every \
contact in a grid where they can be browsed, edited, added and deleted. The package also holds pennadex-db, which \
creates, exports, imports and checks tables from the command line.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The Qt, C++ and C libraries come from dpkg-shlibdeps (package dpkg-dev); Debian's libqt6gui6 carries the X11
# platform plugin. The About window's lettering looks for the URW fonts and falls back to DejaVu.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-urw-base35, fonts-dejavu-core")
# Folders in the package are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
