// The program's identity. kVersion is the only source of the version in the host.
#pragma once

#include <string>
#include <string_view>

namespace pellum {

inline constexpr std::string_view kProductName = "Pellum Lab";
inline constexpr std::string_view kVersion = "0.1.19";
inline constexpr std::string_view kPackageDescription = "Pellum Lab 桌面端";
// The installed program's file name (bin/, the man page, the package).
inline constexpr std::string_view kExecutableName = "pellum-lab";
// Names the per-user profile directories of the web view (local store lives there).
inline constexpr std::string_view kAppIdentifier = "com.pellumlab.desktop";
inline constexpr std::string_view kDefaultProductSite = "https://www.pellumlab.com";
// Serves the support chat's attachments.
inline constexpr std::string_view kDefaultMediaSite = "https://media.pellumlab.com";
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
