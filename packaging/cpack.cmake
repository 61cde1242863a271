# The Debian package, made by scripts/package.sh (cpack -G DEB in a Release tree configured
# with the prefix /usr). Included from the top-level CMakeLists.txt.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tandemir)
set(CPACK_PACKAGE_VENDOR "The Tandemir developers")
set(CPACK_PACKAGE_CONTACT "The Tandemir developers <maintainers@tandemir.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep files in step between two places")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tandemir keeps named projects, each an ordered list of entries that pair a\n"
  "source folder or file with a target folder. A check lists every file pair,\n"
  "compares the two modification times and proposes a direction for each pair:\n"
  "the newer file over the older, or into the side where the file is missing.\n"
  "Files are only ever copied: nothing is deleted, moved or merged.\n"
  "\n"
  "The package holds the window program (in Russian) and tandemir-cli, which\n"
  "does the same without a window, for scheduled runs.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; what Qt loads at run time does not
# show there: the SVG image and icon plugins, the platform plugins, Qt's own Russian strings.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins, qt6-translations-l10n")
# The completion of tandemir-cli needs bash-completion; the notice of a failed timer run
# (examples/tandemir-notify@.service) needs notify-send.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, libnotify-bin")

include(CPack)
