# Compares the files that restate the program's identity but cannot be
# generated from cmake/Identity.cmake with the values set there, and lists
# every disagreement:
#   cmake -DSOURCE_DIR=. -DVERSION=0.1.19 -DPRODUCT_SITE=https://… -DMEDIA_SITE=https://… -P cmake/check_identity.cmake
foreach(required SOURCE_DIR VERSION PRODUCT_SITE MEDIA_SITE)
  if(NOT ${required})
    message(FATAL_ERROR "check_identity.cmake needs -D${required}=…")
  endif()
endforeach()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(disagreements "")
macro(disagree text)
  list(APPEND disagreements "${text}")
endmacro()

# npm's manifest and its lock file.
file(READ "${SOURCE_DIR}/package.json" manifest)
string(JSON manifest_version GET "${manifest}" version)
if(NOT manifest_version STREQUAL VERSION)
  disagree("package.json: version ${manifest_version}, the build says ${VERSION}")
endif()
file(READ "${SOURCE_DIR}/package-lock.json" lock)
string(JSON lock_version GET "${lock}" version)
string(JSON lock_root_version GET "${lock}" packages "" version)
if(NOT lock_version STREQUAL VERSION OR NOT lock_root_version STREQUAL VERSION)
  disagree("package-lock.json: version ${lock_version} / ${lock_root_version}, the build says ${VERSION}")
endif()

# The Debian changelog's newest entry names the version being built.
file(STRINGS "${SOURCE_DIR}/data/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
  disagree("data/changelog: the first line is no changelog entry: ${changelog_head}")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  disagree("data/changelog: the newest entry is ${CMAKE_MATCH_1}, the build says ${VERSION}")
endif()

# The page keeps built-in origins for the product and media sites (the host
# tells it the ones in force): each must be one of the build's, and every other
# address on the product's domain in the page must start with one of them.
string(REGEX REPLACE "^https?://(www\\.)?([^/]+).*$" "\\2" product_domain "${PRODUCT_SITE}")
string(REPLACE "." "\\." product_domain_pattern "${product_domain}")
file(GLOB page_files "${SOURCE_DIR}/web/app/src/*.js" "${SOURCE_DIR}/web/app/src/*/*.js" "${SOURCE_DIR}/web/app/*.js" "${SOURCE_DIR}/web/app/*.html")
set(page_text "")
foreach(page_file IN LISTS page_files)
  file(READ "${page_file}" text)
  string(APPEND page_text "${text}\n")
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${page_file}")
  string(REGEX MATCHALL "https?://([a-z0-9-]+\\.)*${product_domain_pattern}[^'\"` \n]*" addresses "${text}")
  foreach(address IN LISTS addresses)
    string(FIND "${address}" "${PRODUCT_SITE}" at_product)
    string(FIND "${address}" "${MEDIA_SITE}" at_media)
    if(NOT at_product EQUAL 0 AND NOT at_media EQUAL 0)
      disagree("${name}: ${address} is on neither ${PRODUCT_SITE} nor ${MEDIA_SITE}")
    endif()
  endforeach()
endforeach()
foreach(site IN ITEMS "${PRODUCT_SITE}" "${MEDIA_SITE}")
  string(FIND "${page_text}" "'${site}'" at)
  if(at EQUAL -1)
    disagree("web/app: no built-in origin '${site}' in the page")
  endif()
endforeach()

if(disagreements)
  list(JOIN disagreements "\n  " listed)
  message(FATAL_ERROR "The identity in cmake/Identity.cmake differs from:\n  ${listed}")
endif()
message(STATUS "identity agrees: ${VERSION}, ${PRODUCT_SITE}, ${MEDIA_SITE}")
