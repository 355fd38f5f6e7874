// The program's identity. The version, ids and sites come from the build
// (cmake/Identity.cmake through the generated build_identity.h).
#pragma once

#include <string>
#include <string_view>

#include "core/desktop/build_identity.h"

namespace pellum {

inline constexpr std::string_view kProductName = "Pellum Lab";
inline constexpr std::string_view kVersion = build_identity::kVersion;
inline constexpr std::string_view kPackageDescription = "Pellum Lab 桌面端";
// The installed program's file name (bin/, the man page, the package).
inline constexpr std::string_view kExecutableName = build_identity::kExecutableName;
// Names the per-user profile directories of the web view (local store lives there).
inline constexpr std::string_view kAppIdentifier = build_identity::kAppIdentifier;
inline constexpr std::string_view kDefaultProductSite = build_identity::kProductSite;
// Serves the support chat's attachments.
inline constexpr std::string_view kDefaultMediaSite = build_identity::kMediaSite;
// The online manual's path under a product site: "/manual/".
inline constexpr std::string_view kManualPath = build_identity::kManualPath;
inline constexpr std::string_view kInitialTitle = "Pellum Lab — 实验数据管理";

// "Pellum Lab v0.1.19"
std::string window_title();

// The product site in force: the built-in origin, or in automation builds the
// PELLUM_PRODUCT_SITE environment variable when it is set.
std::string product_site();

// The chat's media site in force: the built-in origin, or in automation builds
// the PELLUM_MEDIA_SITE environment variable when it is set.
std::string media_site();

}  // namespace pellum
