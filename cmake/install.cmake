# Install rules: a self-contained folder with the executable, icons and a .desktop file.
#   cmake --install <build> --prefix <folder>
include(GNUInstallDirs)

install(TARGETS velmor-zuvevor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/velmor-zuvevor.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/ikona/icon.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
  RENAME velmor-zuvevor.png)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/ikona/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME velmor-zuvevor.svg)
