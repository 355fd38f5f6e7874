# Installation (GNUInstallDirs) and the Debian package (CPack DEB).
#   cmake --install build --prefix /usr        installs the program
#   cpack --config build/CPackConfig.cmake     builds pellum-lab_<version>_<arch>.deb
include(GNUInstallDirs)

# The date of this version's release, shown in the metainfo and the manual page.
set(PELLUM_RELEASE_DATE "2026-01-10")
set(PELLUM_DATA_OUT "${CMAKE_BINARY_DIR}/data")

configure_file("${CMAKE_SOURCE_DIR}/data/app.desktop.in" "${PELLUM_DATA_OUT}/${PELLUM_APP_ID}.desktop" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/data/app.metainfo.xml.in" "${PELLUM_DATA_OUT}/${PELLUM_APP_ID}.metainfo.xml" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/data/pellum-lab.1.in" "${PELLUM_DATA_OUT}/pellum-lab.1" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/data/copyright.in" "${PELLUM_DATA_OUT}/copyright" @ONLY)

# Debian wants the manual page and the changelog compressed, without a time stamp inside.
find_program(GZIP gzip REQUIRED)
foreach(doc IN ITEMS "${PELLUM_DATA_OUT}/pellum-lab.1" "${CMAKE_SOURCE_DIR}/data/changelog")
  get_filename_component(doc_name "${doc}" NAME)
  add_custom_command(
    OUTPUT "${PELLUM_DATA_OUT}/${doc_name}.gz"
    COMMAND "${GZIP}" -9 -n -c "${doc}" > "${PELLUM_DATA_OUT}/${doc_name}.gz"
    DEPENDS "${doc}")
  list(APPEND PELLUM_COMPRESSED_DOCS "${PELLUM_DATA_OUT}/${doc_name}.gz")
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${PELLUM_COMPRESSED_DOCS})

install(TARGETS pellum-lab RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS ${PELLUM_IMAGE_MODULE} ${PELLUM_HASH_MODULE} ${PELLUM_ZIP_MODULE} ${PELLUM_TEXT_MODULE} ${PELLUM_XLSX_MODULE}
        LIBRARY DESTINATION "${PELLUM_IMAGE_MODULE_INSTALL_DIR}")
install(TARGETS ${PELLUM_FETCH_PROGRAM} RUNTIME DESTINATION "${PELLUM_FETCH_PROGRAM_INSTALL_DIR}")
install(FILES "${PELLUM_DATA_OUT}/${PELLUM_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PELLUM_DATA_OUT}/${PELLUM_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${ICON_SVG}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size IN LISTS ICON_SIZES)
  install(FILES "${ICON_DIR}/${size}x${size}/apps/${PELLUM_APP_ID}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${PELLUM_DATA_OUT}/pellum-lab.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PELLUM_DATA_OUT}/copyright" "${PELLUM_DATA_OUT}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/pellum-lab")

# ---- Debian package ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PELLUM_EXECUTABLE}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Pellum Lab")
set(CPACK_PACKAGE_CONTACT "Pellum Lab <support@pellumlab.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PELLUM_PRODUCT_SITE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the shared libraries the program links (dpkg-shlibdeps);
# the font is found at run time for PDF records and is no library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
# CPack indents the lines after the synopsis itself and writes an empty line as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "lab records and automatic archiving of experiment data files
Pellum Lab keeps the record of research projects and of the experiments done
in them, and files every data file of an experiment automatically under a
uniform name in an archive folder laid out as project, template and date.

Records export as Word documents, Excel workbooks or PDF files.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
