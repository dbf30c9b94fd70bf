# Desktop integration and the client's packages: `cpack -G DEB` in the Linux build tree,
# `cpack -G NSIS` (TARVOSync-<version>-win64-setup.exe) in the Windows cross build tree.
include_guard(GLOBAL)

if(NOT WIN32 AND NOT APPLE AND TARGET TARVOSync)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tarvosync.desktop
          DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/client/resources/icon/Icon.png
          DESTINATION share/icons/hicolor/256x256/apps RENAME tarvosync.png)
  # `systemctl --user enable --now tarvosync`: TARVOSync --headless as a user service.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tarvosync.service
          DESTINATION lib/systemd/user)
endif()

set(CPACK_PACKAGE_NAME tarvosync)
set(CPACK_PACKAGE_VENDOR "Tarvo Computing")
set(CPACK_PACKAGE_VERSION ${TARVO_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the TARVO render farm")
set(CPACK_PACKAGE_DESCRIPTION
    "TARVOSync sends scene archives to the render farm when a 3D-application plugin asks for it\n\
and keeps a local folder in step with the rendered frames of each project.")
set(CPACK_PACKAGE_CONTACT "Tarvo Computing <support@tarvocomputing.com>")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  # A per-user installer made with this project's own template (cmake/NSIS.template.in).
  set(CPACK_GENERATOR NSIS)
  set(CPACK_PACKAGE_FILE_NAME "TARVOSync-${TARVO_VERSION}-win64-setup")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY TARVOSync)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY TARVOSync)
  set(CPACK_NSIS_PACKAGE_NAME TARVOSync)
  set(CPACK_NSIS_DISPLAY_NAME TARVOSync)
  set(CPACK_NSIS_INSTALLED_ICON_NAME TARVOSync.exe)
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/tarvosync.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/windows/tarvosync.ico)
  set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${PROJECT_SOURCE_DIR}/packaging/windows/wizard.bmp)
  set(CPACK_NSIS_URL_INFO_ABOUT ${TARVO_SWEB_URL})
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  # cpack packs the programs as built, without building the tests first.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Loaded at run time by qtkeychain (the Secret Service), so dpkg-shlibdeps cannot see it;
  # xdg-open opens the browser and the file manager.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, xdg-utils")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
endif()
include(CPack)
