#pragma once
// The feature label a refused "Window" operation is reported under.

#include <string>
#include <string_view>

namespace korvel::bridge {

// "window > setTitle" for a known window operation, "window" for any other name.
std::string windowFeatureLabel(std::string_view operation);

}  // namespace korvel::bridge
