# The program's identity, stated once. CMakeLists.txt takes its project version
# from here; the host reads every value through the generated build_identity.h;
# the desktop entry, the metainfo, the manual page, the copyright file and the
# package are configured from the same variables; the files that cannot be
# generated (package.json, package-lock.json, the Debian changelog, the page's
# built-in origins) are compared with them by the identity_agrees test.
set(PELLUM_VERSION "0.1.19")
# The one application id: desktop entry, metainfo, icons, the window's WM_CLASS
# and app_id, and the web view's profile folder.
set(PELLUM_APP_ID "com.pellumlab.desktop")
# The installed program's file name (bin/, the man page, the package).
set(PELLUM_EXECUTABLE "pellum-lab")
# The product site (updates, manual, website, chat) and the chat's media site.
set(PELLUM_PRODUCT_SITE "https://www.pellumlab.com")
set(PELLUM_MEDIA_SITE "https://media.pellumlab.com")
# The online manual lies at this path under the product site in force.
set(PELLUM_MANUAL_PATH "/manual/")
