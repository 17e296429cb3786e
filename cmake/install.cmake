# The installed tree and its Debian package.
#   cmake --install build [--prefix P]    (DESTDIR=... honoured)
#   cd build && cpack -G DEB
# Everything the programs read at run time is inside them (translations,
# brand) or comes from the system (fonts, libraries): the tree is the three
# programs side by side in bin/ (each finds the others beside itself), the
# picture decoder in libexec/zeltrix/, the desktop entry and the brand's icon.
include(GNUInstallDirs)

install(TARGETS zeltrix zeltrix-hizmet zeltrix-sunucu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The decoder program the window runs for outside pictures, at the path it
# looks for it from bin/ (app/CMakeLists.txt).
install(TARGETS zeltrix-resim RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zeltrix)

# The icon at the hicolor theme's sizes up to the brand picture's own,
# scaled at build time by the program's own Lanczos filter (app/ortak/).
set(zeltrix_ikon_boyutlari 16 22 24 32 48 64 128 256 512)
add_executable(ikon_boyutlari ${PROJECT_SOURCE_DIR}/packaging/ikon_boyutlari.cpp
                              ${PROJECT_SOURCE_DIR}/app/ortak/resample.cpp)
target_include_directories(ikon_boyutlari PRIVATE ${PROJECT_SOURCE_DIR})
set(zeltrix_ikonlar ${PROJECT_BINARY_DIR}/ikonlar)
set(zeltrix_ikon_dosyalari)
foreach(n ${zeltrix_ikon_boyutlari})
  list(APPEND zeltrix_ikon_dosyalari ${zeltrix_ikonlar}/${n}x${n}/apps/zeltrix.png)
endforeach()
add_custom_command(OUTPUT ${zeltrix_ikon_dosyalari}
  COMMAND ikon_boyutlari ${ZELTRIX_BRAND_DIR}/icon.png ${zeltrix_ikonlar} ${zeltrix_ikon_boyutlari}
  DEPENDS ikon_boyutlari ${ZELTRIX_BRAND_DIR}/icon.png
  COMMENT "Scaling the brand icon to the theme's sizes" VERBATIM)
add_custom_target(ikonlar ALL DEPENDS ${zeltrix_ikon_dosyalari})
install(DIRECTORY ${zeltrix_ikonlar}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# The desktop entry names the programs by their installed path, which
# --prefix may set only when installing: it is written then. Its name and
# comment are the brand's.
file(READ ${ZELTRIX_BRAND_DIR}/brand.json zeltrix_marka)
string(JSON ZELTRIX_AD GET "${zeltrix_marka}" product_name)
string(JSON ZELTRIX_ACIKLAMA ERROR_VARIABLE zeltrix_aciklama_yok GET "${zeltrix_marka}" tagline)
if(zeltrix_aciklama_yok)
  set(ZELTRIX_ACIKLAMA "")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZELTRIX_BRAND_DIR}/brand.json)
install(CODE "
  set(ZELTRIX_AD [==[${ZELTRIX_AD}]==])
  set(ZELTRIX_ACIKLAMA [==[${ZELTRIX_ACIKLAMA}]==])
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(ZELTRIX_BIN \"${CMAKE_INSTALL_BINDIR}\")
  else()
    set(ZELTRIX_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  endif()
  # Exec quotes the path, so spaces are fine; these would need escapes.
  if(ZELTRIX_BIN MATCHES \"[\\\"`$\\\\\n]\")
    message(FATAL_ERROR \"The desktop entry cannot name a program under \${ZELTRIX_BIN}\")
  endif()
  # Written straight into the destination: several installs of one build
  # folder (tests, cpack) may run at once and share no file.
  set(giris \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/zeltrix.desktop\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${giris}\")
  configure_file([==[${PROJECT_SOURCE_DIR}/packaging/zeltrix.desktop.in]==] \"\$ENV{DESTDIR}\${giris}\" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${giris}\")
")

# The Debian package of the same tree, installed under /usr.
set(CPACK_PACKAGE_NAME zeltrix)
set(CPACK_PACKAGE_VENDOR "${ZELTRIX_AD}")
set(CPACK_PACKAGE_CONTACT "${ZELTRIX_AD} <destek@zeltrix.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote desktop and screen sharing, end-to-end encrypted")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# dpkg-shlibdeps finds the libraries the programs link; the ones opened on
# first use (web requests, keychain, pictures, shaping), the fonts the windows draw
# with and the tools the programs run are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libcurl4, libsecret-1-0, libjpeg62-turbo, libtiff6, libwebp7, libharfbuzz0b, fonts-dejavu-core, fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, pkexec, xdg-utils, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity")
set(ZELTRIX_BIN ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
foreach(betik postinst prerm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${betik}.in ${PROJECT_BINARY_DIR}/kurulum/${betik} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/kurulum/postinst ${PROJECT_BINARY_DIR}/kurulum/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/kurulum ${PROJECT_BINARY_DIR}/tests/kurulum)
