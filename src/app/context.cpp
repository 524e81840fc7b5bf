#include "lib/context.h"

#include "quillmarch/build_config.h"

namespace qm {

extern const AssetTable kPackedPage;
extern const AssetTable kPackedIcons;

std::string content_security_policy() {
  // The bridge is a script-message channel ("ipc:"), not a network origin, so connect-src names
  // nothing the page could reach over the network; the injected bridge script is added by the
  // web view itself and runs outside this policy, so no script hashes are needed.
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; "
         "img-src 'self' asset: https: data: blob:; "
         "connect-src ipc:; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "frame-src 'none'";
}

AppContext build_app_context() {
  AppContext ctx;
  ctx.package = {QUILLMARCH_PRODUCT_NAME, QUILLMARCH_VERSION, "quillmarch-pos"};
  ctx.identifier = QUILLMARCH_APP_ID;
  ctx.window = {"main", "index.html", QUILLMARCH_PRODUCT_NAME, 1360, 900, 360, 640};
  ctx.content_security_policy = content_security_policy();
  ctx.page = kPackedPage;
  ctx.icons = kPackedIcons;
  return ctx;
}

}  // namespace qm
