#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/assets.h"

namespace qm {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string url;  // path of the page inside the packed assets
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// Everything the shell needs, besides code, to start the application. Fixed at build time.
struct AppContext {
  PackageInfo package;
  std::string identifier;  // reverse-domain application identifier; names the data folder
  WindowConfig window;
  std::string content_security_policy;
  AssetTable page;   // the packed page
  AssetTable icons;  // the product icon set
};

// The scheme the page is served from, and the origin every navigation must stay on.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

std::string content_security_policy();
AppContext build_app_context();

}  // namespace qm
