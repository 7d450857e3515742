#pragma once
// Small text operations shared by the layers above.

#include <string>
#include <string_view>

namespace korvel::base {

// `text` without each occurrence of `needle`, found in one left-to-right pass
// over the original text: the text that removal brings together is not searched
// again, so "aabb" without "ab" is "ab". An empty needle removes nothing.
std::string removeAll(std::string_view text, std::string_view needle);

// The five characters markup gives meaning to (< > & ' ") replaced by their
// entities: text that stays text in XML and HTML, in content and quoted values.
std::string escapeMarkup(std::string_view text);

}  // namespace korvel::base
