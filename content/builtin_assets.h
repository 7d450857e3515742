#pragma once
// The program's own files (resources/local), compiled in at build time.

#include "content/asset_table.h"

namespace korvel::content {

const AssetTable& builtinAssets();

}  // namespace korvel::content
