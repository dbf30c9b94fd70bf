# Desktop integration and the Debian package of the client (`cpack -G DEB` in the build tree).
include_guard(GLOBAL)

if(NOT WIN32 AND NOT APPLE AND TARGET TARVOSync)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tarvosync.desktop
          DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/client/resources/icon/Icon.png
          DESTINATION share/icons/hicolor/256x256/apps RENAME tarvosync.png)
endif()

set(CPACK_PACKAGE_NAME tarvosync)
set(CPACK_PACKAGE_VENDOR "Tarvo Computing")
set(CPACK_PACKAGE_VERSION ${TARVO_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the TARVO render farm")
set(CPACK_PACKAGE_DESCRIPTION
    "TARVOSync sends scene archives to the render farm when a 3D-application plugin asks for it\n\
and keeps a local folder in step with the rendered frames of each project.")
set(CPACK_PACKAGE_CONTACT "Tarvo Computing <support@tarvocomputing.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time by qtkeychain (the Secret Service), so dpkg-shlibdeps cannot see it;
# xdg-open opens the browser and the file manager.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
include(CPack)
